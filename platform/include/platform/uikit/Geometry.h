#pragma once
// Points, sizes, rectangles and affine transforms in points, as the OS's graphics types.
// Plain values: copy them freely between threads.
#include <cmath>

namespace platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}
  Rect(Point o, Size s) : origin(o), size(s) {}

  double minX() const { return std::fmin(origin.x, origin.x + size.width); }
  double maxX() const { return std::fmax(origin.x, origin.x + size.width); }
  double minY() const { return std::fmin(origin.y, origin.y + size.height); }
  double maxY() const { return std::fmax(origin.y, origin.y + size.height); }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  double width() const { return std::fabs(size.width); }
  double height() const { return std::fabs(size.height); }
  bool isEmpty() const { return size.width == 0 || size.height == 0; }
  // Overlap with a positive area (touching edges do not count).
  bool intersects(const Rect& other) const {
    return !isEmpty() && !other.isEmpty() && minX() < other.maxX() && other.minX() < maxX() &&
           minY() < other.maxY() && other.minY() < maxY();
  }
  // The overlap; an empty rectangle at the origin when there is none.
  Rect intersection(const Rect& other) const {
    if (!intersects(other)) return Rect();
    const double x0 = std::fmax(minX(), other.minX()), y0 = std::fmax(minY(), other.minY());
    return Rect(x0, y0, std::fmin(maxX(), other.maxX()) - x0, std::fmin(maxY(), other.maxY()) - y0);
  }
  bool operator==(const Rect&) const = default;
};

// x' = a x + c y + tx, y' = b x + d y + ty (the OS's layout of the matrix).
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform identity() { return {}; }
  // Rotation by angle radians (positive is clockwise on screen, y pointing down).
  static AffineTransform rotation(double angle) {
    const double cs = std::cos(angle), sn = std::sin(angle);
    return {cs, sn, -sn, cs, 0, 0};
  }
  bool isIdentity() const { return *this == AffineTransform{}; }
  // The rotation angle atan2(b, a), in (-pi, pi].
  double angle() const { return std::atan2(b, a); }
  // Maps axis-aligned rectangles to axis-aligned rectangles (quarter turns, flips, scales).
  bool keepsAxes() const { return (std::fabs(b) < 1e-9 && std::fabs(c) < 1e-9) || swapsAxes(); }
  // Turns width into height (a quarter or three quarters of a turn), within rounding.
  bool swapsAxes() const { return std::fabs(a) < 1e-9 && std::fabs(d) < 1e-9 && std::fabs(b) > 1e-9 && std::fabs(c) > 1e-9; }
  // The bounding box of r after the linear part of the transform, about r's centre.
  Rect applyAboutCentre(const Rect& r) const {
    const double w = std::fabs(a) * r.width() + std::fabs(c) * r.height();
    const double h = std::fabs(b) * r.width() + std::fabs(d) * r.height();
    return Rect(r.midX() + tx - w / 2, r.midY() + ty - h / 2, w, h);
  }
  bool operator==(const AffineTransform&) const = default;
};

}  // namespace platform

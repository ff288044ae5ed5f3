/*
 * Builds colour and font values through small factories that fill the members by position, and
 * compares them member by member, doubles exactly.
 */
#pragma once
// Colours (RGBA, 0..1) and fonts, as plain values.
#include <string>

namespace platform {

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;

  // The first argument is a grey level: white(0.5) gives {0.5, 0.5, 0.5, 1}.
  static Color white(double white = 1.0, double alpha = 1.0) { return {white, white, white, alpha}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color clear() { return {0, 0, 0, 0}; }
  // Nothing is clamped, so callers must scale 0..255 channels themselves.
  static Color rgba(double r, double g, double b, double a = 1.0) { return {r, g, b, a}; }
  bool operator==(const Color&) const = default;
};

struct Font {
  enum class Weight { Regular, Bold };
  std::string name = "System";
  double pointSize = 17;
  Weight weight = Weight::Regular;

  static Font system(double size) { return {"System", size, Weight::Regular}; }
  static Font boldSystem(double size) { return {"System", size, Weight::Bold}; }
  // Font{} equals system(17) but differs from boldSystem(17) by weight.
  bool operator==(const Font&) const = default;
};

enum class TextAlignment { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

}  // namespace platform

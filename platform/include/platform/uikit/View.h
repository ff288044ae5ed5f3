#pragma once
// Views, headless: a tree of rectangles with flags, colours, constraints and gesture
// recognisers. Nothing is drawn. Main thread only: every setter checks it in debug builds.
//
// Geometry follows the OS: a view keeps its centre, its bounds and a transform; the frame is
// derived from them. Under a quarter-turn transform, setting the frame gives bounds whose width
// and height are the frame's height and width.
//
// Create views with make() (or a subclass's make()); they are always held by std::shared_ptr.
// A view holds its subviews strongly and its superview weakly.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/Color.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/Layer.h"

namespace platform {

class View;
class Window;
class ViewController;
class GestureRecognizer;

enum class LayoutAttribute {
  NotAnAttribute,
  Left,
  Right,
  Top,
  Bottom,
  Leading,
  Trailing,
  Width,
  Height,
  CenterX,
  CenterY,
};

// Equality constraints only: first.firstAttribute = second.secondAttribute * multiplier +
// constant, or = constant without a second item (width and height only). Items are held
// weakly; a constraint whose item is gone is skipped. It is applied by the layout pass of the
// view it was added to (the items' common ancestor, as on the OS) and only moves items that
// do not translate their autoresizing mask into constraints.
struct LayoutConstraint {
  std::weak_ptr<View> firstItem;
  LayoutAttribute firstAttribute = LayoutAttribute::NotAnAttribute;
  std::weak_ptr<View> secondItem;
  LayoutAttribute secondAttribute = LayoutAttribute::NotAnAttribute;
  double multiplier = 1;
  double constant = 0;
  bool isActive = true;

  static std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                                const std::shared_ptr<View>& second, LayoutAttribute secondAttribute,
                                                double multiplier = 1, double constant = 0);
  // A constant width or height.
  static std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<View>& first, LayoutAttribute attribute,
                                                double constant);
};

enum class ContentMode { ScaleToFill = 0, ScaleAspectFit = 1, ScaleAspectFill = 2, Center = 4 };

class View : public std::enable_shared_from_this<View> {
 public:
  static std::shared_ptr<View> make(Rect frame = {});
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // --- Geometry ---
  Rect frame() const;
  void setFrame(Rect frame);
  Rect bounds() const { return bounds_; }
  void setBounds(Rect bounds);
  Point center() const { return center_; }
  void setCenter(Point center);
  AffineTransform transform() const { return transform_; }
  // Keeps centre and bounds, so the frame changes.
  void setTransform(AffineTransform transform);

  // --- Appearance and flags ---
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  std::optional<Color> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled);
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips);
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode mode);
  int tag() const { return tag_; }
  void setTag(int tag);
  bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool translates);
  // Its backing layer. Subviews' layers are not mirrored in it; it holds what is added by hand.
  const std::shared_ptr<Layer>& layer() const { return layer_; }

  // --- Hierarchy ---
  // Adds view as the topmost subview. A view that is already a subview of this one moves to
  // the front; one with another superview leaves it first. Adding a view to itself or to one
  // of its own descendants is refused (returns false). When the subtree's window changes,
  // every view of the subtree gets didMoveToWindow(), parents before children.
  bool addSubview(const std::shared_ptr<View>& view);
  bool insertSubview(const std::shared_ptr<View>& view, std::size_t index);
  void bringSubviewToFront(const std::shared_ptr<View>& view);
  // Also drops the constraints of its former ancestors that name a view of this subtree.
  void removeFromSuperview();
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  // The window of the hierarchy this view is in, or null.
  std::shared_ptr<Window> window() const;
  bool isDescendant(const View& ancestor) const;
  // Not hidden, alpha above 0.01, and the same for every ancestor, up to a window.
  bool isVisibleInWindow() const;

  // --- Layout ---
  // Marks the view for the next layout pass. In a window, a pass over the window runs on the
  // main queue (as at the end of a run-loop turn); layoutIfNeeded() runs it at once.
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  // Solves the constraints held by this view and its descendants, then runs layoutSubviews()
  // of every marked view, parents before children.
  void layoutIfNeeded();
  // Positions the subviews; the default does nothing.
  virtual void layoutSubviews() {}
  void addConstraint(std::shared_ptr<LayoutConstraint> constraint);
  void addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
  void removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
  const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }

  // --- Gestures ---
  void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
  void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
  // Absent until one was added (the OS gives nil), then the list, possibly empty.
  const std::optional<std::vector<std::shared_ptr<GestureRecognizer>>>& gestureRecognizers() const {
    return gestureRecognizers_;
  }

  // --- Conversion ---
  // A point or rectangle in this view's bounds to the coordinates of another view of the same
  // tree (null: the root of the tree). Transforms other than quarter turns count as the
  // identity here.
  Point convert(Point point, const View* to) const;
  Rect convert(Rect rect, const View* to) const;

  // The controller whose root view this is, if any (set by ViewController).
  std::shared_ptr<ViewController> owningViewController() const { return viewController_.lock(); }

 protected:
  // This view's window changed (null when it left one).
  virtual void didMoveToWindow() {}
  // A direct subview was added.
  virtual void didAddSubview(View&) {}

 private:
  friend class ViewController;
  friend class Window;
  void moveToWindowRecursively(const std::shared_ptr<Window>& oldWindow, const std::shared_ptr<Window>& newWindow);
  void setNeedsLayoutQuietly() { needsLayout_ = true; }
  void runLayoutPass();
  void solveConstraints();
  void dropConstraintsNaming(const View& removedRoot);
  Point originInRoot() const;

  Point center_;
  Rect bounds_;
  AffineTransform transform_;
  bool hidden_ = false;
  double alpha_ = 1;
  std::optional<Color> backgroundColor_;
  bool userInteractionEnabled_ = true;
  bool clipsToBounds_ = false;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  int tag_ = 0;
  bool translatesMask_ = true;
  bool needsLayout_ = true;
  std::shared_ptr<Layer> layer_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  std::weak_ptr<ViewController> viewController_;
  std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
  std::optional<std::vector<std::shared_ptr<GestureRecognizer>>> gestureRecognizers_;
};

}  // namespace platform

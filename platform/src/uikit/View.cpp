/*
 * Implements the view tree, its geometry, its constraint layout and its gesture recogniser lists.
 * A view owns its subviews, links weakly to its superview and copies its geometry and look into
 * its layer. Changes that affect layout mark the view, and the first mark in a window queues one
 * layout on the main queue. That layout alternates between solving constraints, which sets frames,
 * and running layoutSubviews on marked views, until a round finds nothing marked. Views must be
 * held by shared pointers, as the tree operations take one from the view itself.
 */
#include "platform/uikit/View.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/MainThread.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace platform {

namespace {

constexpr double kEpsilon = 1e-9;

// The tolerance is absolute for values up to 1 and grows with larger ones: at 1000 a difference of
// 0.000001 still counts as equal. Without it, rounding could keep the solver from ever seeing a
// settled frame.
bool near(double a, double b) { return std::fabs(a - b) <= kEpsilon * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b))); }
bool near(const Rect& a, const Rect& b) {
  return near(a.origin.x, b.origin.x) && near(a.origin.y, b.origin.y) && near(a.size.width, b.size.width) &&
         near(a.size.height, b.size.height);
}

bool isHorizontal(LayoutAttribute a) {
  switch (a) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Right:
    case LayoutAttribute::Leading:
    case LayoutAttribute::Trailing:
    case LayoutAttribute::Width:
    case LayoutAttribute::CenterX:
      return true;
    default:
      return false;
  }
}

// The value of an attribute of a rectangle. Leading and trailing are left and right (the kit
// lays out left to right only).
double valueOf(const Rect& r, LayoutAttribute a) {
  switch (a) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Leading:
      return r.minX();
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing:
      return r.maxX();
    case LayoutAttribute::Top:
      return r.minY();
    case LayoutAttribute::Bottom:
      return r.maxY();
    case LayoutAttribute::Width:
      return r.width();
    case LayoutAttribute::Height:
      return r.height();
    case LayoutAttribute::CenterX:
      return r.midX();
    case LayoutAttribute::CenterY:
      return r.midY();
    case LayoutAttribute::NotAnAttribute:
      break;
  }
  return 0;
}

// Which of the four slots of an axis an attribute fills: 0 start, 1 end, 2 centre, 3 size.
int slotOf(LayoutAttribute a) {
  switch (a) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Leading:
    case LayoutAttribute::Top:
      return 0;
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing:
    case LayoutAttribute::Bottom:
      return 1;
    case LayoutAttribute::CenterX:
    case LayoutAttribute::CenterY:
      return 2;
    default:
      return 3;
  }
}

// An empty slot means no constraint fixed that value.
struct Axis {
  std::optional<double> slot[4];
};

// Start and length of one axis from what the constraints fixed, the current values filling
// the rest.
void resolveAxis(const Axis& axis, double& start, double& length) {
  // Two known values determine the length, and a size given directly comes first. Start 16 and end
  // 304 give 288; centre 100 and start 40 give 120. With one edge alone the length stays as it is
  // and the view only moves.
  const auto& s = axis.slot;
  if (s[3]) {
    length = *s[3];
  } else if (s[0] && s[1]) {
    length = *s[1] - *s[0];
  } else if (s[2] && s[0]) {
    length = 2 * (*s[2] - *s[0]);
  } else if (s[2] && s[1]) {
    length = 2 * (*s[1] - *s[2]);
  }
  // The start is chosen separately, after the length is known. If size, start and end are all
  // fixed, the end is therefore ignored.
  if (s[0]) {
    start = *s[0];
  } else if (s[1]) {
    start = *s[1] - length;
  } else if (s[2]) {
    start = *s[2] - length / 2;
  }
}

void warn(const char* message) { std::fprintf(stderr, "[platform.uikit] %s\n", message); }

}  // namespace

std::shared_ptr<LayoutConstraint> LayoutConstraint::make(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                                         const std::shared_ptr<View>& second,
                                                         LayoutAttribute secondAttribute, double multiplier,
                                                         double constant) {
  auto c = std::make_shared<LayoutConstraint>();
  c->firstItem = first;
  c->firstAttribute = firstAttribute;
  c->secondItem = second;
  // Without a second view its attribute is cleared whatever the caller passed, because the solver
  // recognises a constant size by this value.
  c->secondAttribute = second ? secondAttribute : LayoutAttribute::NotAnAttribute;
  c->multiplier = multiplier;
  c->constant = constant;
  return c;
}

std::shared_ptr<LayoutConstraint> LayoutConstraint::make(const std::shared_ptr<View>& first, LayoutAttribute attribute,
                                                         double constant) {
  return make(first, attribute, nullptr, LayoutAttribute::NotAnAttribute, 1, constant);
}

std::shared_ptr<View> View::make(Rect frame) { return std::make_shared<View>(frame); }

View::View(Rect frame) : layer_(Layer::make()) {
  bounds_ = Rect(0, 0, frame.width(), frame.height());
  center_ = {frame.midX(), frame.midY()};
  // The layer's fields are written directly, so the constructor does not pass through the layer's
  // setters.
  layer_->bounds_ = bounds_;
  layer_->position_ = center_;
}

View::~View() {
  // Children and recognisers may be held elsewhere and outlive this view, so their links back to
  // it are cleared.
  for (const auto& child : subviews_) child->superview_.reset();
  if (gestureRecognizers_)
    for (const auto& r : *gestureRecognizers_) r->view_.reset();
}

// ---------------------------------------------------------------- geometry

Rect View::frame() const {
  const Rect untransformed(center_.x - bounds_.width() / 2, center_.y - bounds_.height() / 2, bounds_.width(),
                           bounds_.height());
  if (transform_.isIdentity()) return untransformed;
  return transform_.applyAboutCentre(untransformed);
}

void View::setFrame(Rect frame) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const Size old = bounds_.size;
  const auto& t = transform_;
  // The setter works backwards from the wanted frame to bounds and centre, since the frame itself
  // is not stored.
  if (t.isIdentity()) {
    bounds_.size = Size{frame.width(), frame.height()};
    center_ = {frame.midX(), frame.midY()};
  } else if (t.keepsAxes() && std::fabs(t.a) + std::fabs(t.b) > 1e-12 && std::fabs(t.c) + std::fabs(t.d) > 1e-12) {
    // With the axes swapped, the frame's width comes from the height of the bounds. For a quarter
    // turn with b = 1 and c = -1, a frame of 100 by 50 gives bounds of 50 by 100. The sums tested
    // above keep the divisors from being zero.
    bounds_.size = t.swapsAxes() ? Size{frame.height() / std::fabs(t.b), frame.width() / std::fabs(t.c)}
                                 : Size{frame.width() / std::fabs(t.a), frame.height() / std::fabs(t.d)};
    center_ = {frame.midX() - t.tx, frame.midY() - t.ty};
  } else {
    // The frame of another transform is not well defined (as on the OS): only the centre moves.
    center_ = {frame.midX() - transform_.tx, frame.midY() - transform_.ty};
  }
  layer_->bounds_ = bounds_;
  layer_->position_ = center_;
  // Only a change of size asks for layout; moving a view leaves the arrangement of its subviews as
  // it was.
  if (!(old == bounds_.size)) setNeedsLayout();
}

void View::setBounds(Rect bounds) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const Size old = bounds_.size;
  bounds_ = Rect(bounds.origin, Size{bounds.width(), bounds.height()});
  layer_->bounds_ = bounds_;
  if (!(old == bounds_.size)) setNeedsLayout();
}

void View::setCenter(Point center) {
  PLATFORM_ASSERT_MAIN_THREAD();
  center_ = center;
  layer_->position_ = center_;
}

void View::setTransform(AffineTransform transform) {
  PLATFORM_ASSERT_MAIN_THREAD();
  transform_ = transform;
}

// ---------------------------------------------------------------- flags

void View::setHidden(bool hidden) {
  PLATFORM_ASSERT_MAIN_THREAD();
  hidden_ = hidden;
  layer_->hidden_ = hidden;
}

void View::setAlpha(double alpha) {
  PLATFORM_ASSERT_MAIN_THREAD();
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  layer_->opacity_ = alpha_;
}

void View::setBackgroundColor(std::optional<Color> color) {
  PLATFORM_ASSERT_MAIN_THREAD();
  backgroundColor_ = color;
  layer_->backgroundColor_ = color;
}

void View::setUserInteractionEnabled(bool enabled) {
  PLATFORM_ASSERT_MAIN_THREAD();
  userInteractionEnabled_ = enabled;
}

void View::setClipsToBounds(bool clips) {
  PLATFORM_ASSERT_MAIN_THREAD();
  clipsToBounds_ = clips;
}

void View::setContentMode(ContentMode mode) {
  PLATFORM_ASSERT_MAIN_THREAD();
  contentMode_ = mode;
}

void View::setTag(int tag) {
  PLATFORM_ASSERT_MAIN_THREAD();
  tag_ = tag;
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
  PLATFORM_ASSERT_MAIN_THREAD();
  translatesMask_ = translates;
  // The flag decides whether the solver may set this view's frame, so the layout is requested on
  // the parent.
  if (auto parent = superview()) parent->setNeedsLayout();
}

// ---------------------------------------------------------------- hierarchy

std::shared_ptr<Window> View::window() const {
  // While the view is being constructed or destroyed there is no shared pointer to lock, and the
  // result is null. A window counts as being in itself.
  auto v = std::const_pointer_cast<View>(weak_from_this().lock());
  while (v) {
    if (auto w = std::dynamic_pointer_cast<Window>(v)) return w;
    v = v->superview();
  }
  return nullptr;
}

// A view counts as its own descendant, which insertSubview and dropConstraintsNaming rely on.
bool View::isDescendant(const View& ancestor) const {
  for (auto v = std::const_pointer_cast<View>(weak_from_this().lock()); v; v = v->superview())
    if (v.get() == &ancestor) return true;
  return false;
}

bool View::isVisibleInWindow() const {
  for (auto v = std::const_pointer_cast<View>(weak_from_this().lock()); v; v = v->superview()) {
    // Tested before the window check, so a hidden window hides everything in it. Each alpha is
    // judged alone: two nested views at 0.1 both pass, though their product is 0.01.
    if (v->hidden_ || v->alpha_ <= 0.01) return false;
    if (dynamic_cast<Window*>(v.get())) return true;
  }
  return false;
}

// The index lies past the end on purpose; insertSubview cuts it down to the end of the list.
bool View::addSubview(const std::shared_ptr<View>& view) { return insertSubview(view, subviews_.size() + 1); }

bool View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!view || isDescendant(*view)) return false;  // itself or an ancestor
  // The argument may refer to an entry of a subviews list that is erased below, so a copy keeps
  // the view alive.
  auto keep = view;
  auto self = shared_from_this();
  // A view that is already a child is only reordered: its constraints stay, and neither the layout
  // request nor the notifications below take place. The index counts positions after the view has
  // been taken out.
  if (keep->superview_.lock() == self) {
    subviews_.erase(std::find(subviews_.begin(), subviews_.end(), keep));
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), keep);
    return true;
  }
  // Must be read before the old parent lets go, since the window is found through the superviews.
  const auto oldWindow = keep->window();
  if (auto oldParent = keep->superview()) {
    oldParent->dropConstraintsNaming(*keep);
    auto& list = oldParent->subviews_;
    list.erase(std::find(list.begin(), list.end(), keep));
  }
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), keep);
  keep->superview_ = self;
  setNeedsLayout();
  didAddSubview(*keep);
  const auto newWindow = window();
  // A move within one window, or between trees without a window, sends no window notification.
  if (oldWindow != newWindow) keep->moveToWindowRecursively(oldWindow, newWindow);
  return true;
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
  // The last subview is the front one, so adding a view again brings it forward. A view with
  // another parent is left alone.
  if (view && view->superview().get() == this) addSubview(view);
}

void View::removeFromSuperview() {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto parent = superview();
  if (!parent) return;
  // The parent's list may hold the last reference, so this one keeps the view alive until the
  // method ends.
  auto self = shared_from_this();
  const auto oldWindow = window();
  parent->dropConstraintsNaming(*this);
  auto& list = parent->subviews_;
  list.erase(std::find(list.begin(), list.end(), self));
  superview_.reset();
  parent->setNeedsLayout();
  if (oldWindow) moveToWindowRecursively(oldWindow, nullptr);
}

void View::moveToWindowRecursively(const std::shared_ptr<Window>& oldWindow, const std::shared_ptr<Window>& newWindow) {
  (void)oldWindow;
  auto self = shared_from_this();  // a handler may remove this view
  didMoveToWindow();
  // A handler may change the list, so a copy is walked, and children that have left this view in
  // the meantime are skipped.
  const auto children = subviews_;
  for (const auto& child : children)
    if (child->superview().get() == this) child->moveToWindowRecursively(oldWindow, newWindow);
  // A view marked while outside a window could not queue a layout; this makes up for it once the
  // view arrives in one.
  if (newWindow && needsLayout_) newWindow->setNeedsLayout();
}

// Constraints that tie the removed views to those left behind may be held by this view or by any
// ancestor, so the whole chain is cleaned. Constraints held inside the removed subtree are not
// touched and move with it.
void View::dropConstraintsNaming(const View& removedRoot) {
  auto names = [&removedRoot](const std::weak_ptr<View>& item) {
    auto v = item.lock();
    return v && v->isDescendant(removedRoot);
  };
  for (auto v = shared_from_this(); v; v = v->superview()) {
    auto& list = v->constraints_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& c) { return names(c->firstItem) || names(c->secondItem); }),
               list.end());
  }
}

// ---------------------------------------------------------------- layout

void View::setNeedsLayout() {
  PLATFORM_ASSERT_MAIN_THREAD();
  needsLayout_ = true;
  auto w = window();
  // Outside a window the mark just stays set, and moveToWindowRecursively picks it up later. With
  // a layout already queued, that one turn covers this request too.
  if (!w || w->layoutScheduled_) return;
  w->layoutScheduled_ = true;
  // The OS lays out at the end of the run-loop turn; here that is the next main-queue turn.
  DispatchQueue::main()->async([weak = std::weak_ptr<Window>(w)] {
    if (auto strong = weak.lock()) {
      // Cleared before the layout runs, so that a request made during it can queue another turn.
      strong->layoutScheduled_ = false;
      strong->layoutIfNeeded();
    }
  });
}

void View::addConstraint(std::shared_ptr<LayoutConstraint> constraint) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!constraint) return;
  constraints_.push_back(std::move(constraint));
  setNeedsLayout();
}

void View::addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
  for (const auto& c : constraints) addConstraint(c);
}

void View::removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
  PLATFORM_ASSERT_MAIN_THREAD();
  constraints_.erase(std::remove(constraints_.begin(), constraints_.end(), constraint), constraints_.end());
  setNeedsLayout();
}

// Lays out this view and everything below it at once. Constraints held by views further up are not
// considered here.
void View::layoutIfNeeded() {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto self = shared_from_this();
  // A layoutSubviews that resizes a view marks it again; repeat until the tree is settled.
  for (int round = 0; round < 16; ++round) {
    // Solved first in every round, because a frame set here can mark views that the walk below
    // then lays out in the same round.
    solveConstraints();
    bool ran = false;
    std::vector<std::shared_ptr<View>> pending{self};
    while (!pending.empty()) {
      auto v = pending.front();
      pending.erase(pending.begin());
      // Layout code may have taken the view out of this subtree after it was queued.
      if (v.get() != this && !v->isDescendant(*this)) continue;  // moved away meanwhile
      if (v->needsLayout_) {
        ran = true;
        // Cleared before layoutSubviews, so that a view which marks itself again there is seen in
        // the next round.
        v->needsLayout_ = false;
        auto controller = v->viewController_.lock();
        if (controller) controller->viewWillLayoutSubviews();
        v->layoutSubviews();
        if (controller) controller->viewDidLayoutSubviews();
      }
      // Read after layoutSubviews, so subviews added by it are visited in this round. Parents come
      // before their children, whose sizes they may set.
      pending.insert(pending.end(), v->subviews_.begin(), v->subviews_.end());
    }
    if (!ran) return;
  }
  warn("layout did not settle after 16 rounds");
}

void View::solveConstraints() {
  // Every active constraint of this subtree whose first item takes part in constraint layout.
  std::vector<const LayoutConstraint*> all;
  std::vector<View*> stack{this};
  while (!stack.empty()) {
    View* v = stack.back();
    stack.pop_back();
    for (const auto& c : v->constraints_)
      if (c->isActive) all.push_back(c.get());
    for (const auto& child : v->subviews_) stack.push_back(child.get());
  }
  if (all.empty()) return;

  bool conflict = false;
  // Values are read from the frames as they stood when the pass began, so a chain of views may
  // need a pass for each link. If A follows B and B follows its superview, A may get its final
  // place only in the second pass, and a third finds nothing to change.
  for (int pass = 0; pass < 32; ++pass) {
    std::map<View*, std::pair<Axis, Axis>> proposals;
    // Keeps the views alive while the proposals refer to them by plain pointer.
    std::map<View*, std::shared_ptr<View>> owners;
    for (const LayoutConstraint* c : all) {
      auto first = c->firstItem.lock();
      // Views that still translate their autoresizing mask keep the frame they were given; they
      // can serve as the second item but are not moved.
      if (!first || first->translatesMask_ || c->firstAttribute == LayoutAttribute::NotAnAttribute) continue;
      double value;
      auto second = c->secondItem.lock();
      if (c->secondAttribute == LayoutAttribute::NotAnAttribute) {
        // A constant alone has meaning only for a size: width 44 is applied, while left 44 without
        // a second item is skipped.
        if (!c->secondItem.expired() || slotOf(c->firstAttribute) != 3) continue;
        value = c->constant;
      } else {
        if (!second) continue;  // its item is gone
        const auto container = first->superview();
        Rect r;
        // Values must be in the coordinates of the first view's superview, where its frame is set.
        // The superview itself therefore gives its bounds, a sibling its frame, and a view
        // elsewhere has its frame converted.
        if (second == container) {
          r = second->bounds();
        } else if (second->superview() == container || !container) {
          r = second->frame();
        } else if (auto sp = second->superview()) {
          r = sp->convert(second->frame(), container.get());
        } else {
          continue;
        }
        value = valueOf(r, c->secondAttribute) * c->multiplier + c->constant;
      }
      auto& axes = proposals[first.get()];
      owners[first.get()] = first;
      Axis& axis = isHorizontal(c->firstAttribute) ? axes.first : axes.second;
      auto& slot = axis.slot[slotOf(c->firstAttribute)];
      // Only constraints on the same slot are compared. The later one is kept either way, and the
      // disagreement is reported once the frames have settled.
      if (slot && !near(*slot, value)) conflict = true;
      slot = value;
    }
    bool changed = false;
    for (auto& [raw, axes] : proposals) {
      auto& view = owners[raw];
      const Rect current = view->frame();
      // The current frame fills in whatever the constraints leave open, so an axis without any
      // constraint stays as it is.
      double x = current.minX(), w = current.width(), y = current.minY(), h = current.height();
      resolveAxis(axes.first, x, w);
      resolveAxis(axes.second, y, h);
      // An end that lies before the start gives a negative length, which becomes zero.
      const Rect next(x, y, std::fmax(w, 0.0), std::fmax(h, 0.0));
      if (!near(next, current)) {
        view->setFrame(next);
        changed = true;
      }
    }
    if (!changed) {
      if (conflict) warn("constraints disagree; the last one of each attribute was applied");
      return;
    }
  }
  warn("constraints did not settle after 32 passes");
}

Point View::originInRoot() const {
  // The offset from this view's bounds coordinates to the root's.
  Point offset{0, 0};
  // The root has no superview, so its own origin is not counted. Subtracting the bounds origin
  // accounts for scrolled content: an origin of (0, 30) shifts the subviews up by 30.
  for (auto v = std::const_pointer_cast<View>(weak_from_this().lock()); v && v->superview(); v = v->superview()) {
    const Rect f = v->frame();
    offset.x += f.origin.x - v->bounds_.origin.x;
    offset.y += f.origin.y - v->bounds_.origin.y;
  }
  return offset;
}

// Goes through the root's coordinates, which are also the result when no target is given. For a
// view at (10, 20) in the root, its point (5, 5) becomes (15, 25).
Point View::convert(Point point, const View* to) const {
  const Point from = originInRoot();
  const Point target = to ? to->originInRoot() : Point{0, 0};
  return {point.x + from.x - target.x, point.y + from.y - target.y};
}

Rect View::convert(Rect rect, const View* to) const { return Rect(convert(rect.origin, to), rect.size); }

// ---------------------------------------------------------------- gestures

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!recognizer) return;
  // A recogniser belongs to one view at a time. Adding it to the same view again changes nothing,
  // and another view gives it up first.
  if (auto old = recognizer->view()) {
    if (old.get() == this) return;
    old->removeGestureRecognizer(recognizer);
  }
  if (!gestureRecognizers_) gestureRecognizers_.emplace();
  gestureRecognizers_->push_back(recognizer);
  recognizer->view_ = weak_from_this();
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!recognizer || !gestureRecognizers_) return;
  auto& list = *gestureRecognizers_;
  const auto it = std::find(list.begin(), list.end(), recognizer);
  // A recogniser that is not in this list keeps its link, which may point to another view.
  if (it == list.end()) return;
  list.erase(it);
  recognizer->view_.reset();
}

}  // namespace platform

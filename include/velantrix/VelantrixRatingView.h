#pragma once
// A row of five stars showing a rating: full for each whole point, one half-full star for any
// fraction, the rest empty (all empty for a rating that is not a number). Main thread only. The
// stars are laid out by constraints: each as high as the view and a fifth of its width, side by
// side from the left.
//
// Create with make(): the stars need the view's own shared pointer, so the constructor cannot
// make them, and it is reachable only through make() (and a subclass's makeSubclass()).
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/uikit/Image.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/View.h"

namespace velantrix {

class VelantrixRatingView : public platform::View {
 protected:
  // Only the class and its subclasses can name it: every view is built set up.
  struct ConstructionTag {
    explicit ConstructionTag() = default;
  };

 public:
  static std::shared_ptr<VelantrixRatingView> make(platform::Rect frame = {});
  // Through make() only (the tag cannot be named outside the class).
  VelantrixRatingView(ConstructionTag, platform::Rect frame);
  VelantrixRatingView(const VelantrixRatingView&) = delete;
  VelantrixRatingView& operator=(const VelantrixRatingView&) = delete;

  // Default to the kit's "rating_empty", "rating_full" and "rating_half_full". Setting one does
  // not redraw: the new image shows at the next assignment of the rating.
  std::shared_ptr<platform::Image> emptyStarImage() const { return emptyStarImage_; }
  void setEmptyStarImage(std::shared_ptr<platform::Image> image) { emptyStarImage_ = std::move(image); }
  std::shared_ptr<platform::Image> fullStarImage() const { return fullStarImage_; }
  void setFullStarImage(std::shared_ptr<platform::Image> image) { fullStarImage_ = std::move(image); }
  std::shared_ptr<platform::Image> halfFullStarImage() const { return halfFullStarImage_; }
  void setHalfFullStarImage(std::shared_ptr<platform::Image> image) { halfFullStarImage_ = std::move(image); }

  // 0 at creation, with no star drawn yet. Every assignment redraws all five stars.
  double rating() const { return rating_; }
  virtual void setRating(double rating);

  // The five star views, left to right.
  const std::vector<std::shared_ptr<platform::ImageView>>& starViews() const { return imageViews_; }

 protected:
  // A subclass's make(): T's constructor takes a ConstructionTag, then args; the view is set up
  // as make() sets it up (its own prepareUI() override included).
  template <class T, class... Args>
  static std::shared_ptr<T> makeSubclass(Args&&... args) {
    static_assert(std::is_base_of_v<VelantrixRatingView, T>, "a subclass of VelantrixRatingView");
    auto view = std::make_shared<T>(ConstructionTag{}, std::forward<Args>(args)...);
    static_cast<VelantrixRatingView&>(*view).prepareUI();
    return view;
  }

  // Makes the five star views; run once, by make().
  virtual void prepareUI();
  virtual void updateUI(double rating);

 private:
  std::vector<std::shared_ptr<platform::ImageView>> imageViews_;
  int numberOfStars_ = 5;
  std::shared_ptr<platform::Image> emptyStarImage_;
  std::shared_ptr<platform::Image> fullStarImage_;
  std::shared_ptr<platform::Image> halfFullStarImage_;
  double rating_ = 0;
};

}  // namespace velantrix

#pragma once
// A row of five stars showing a rating: full for each whole point, one half-full star for any
// fraction, the rest empty. Main thread only. The stars are laid out by constraints: each as high
// as the view and a fifth of its width, side by side from the left.
#include <memory>
#include <vector>

#include "platform/uikit/Image.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/View.h"

namespace velantrix {

class VelantrixRatingView : public platform::View {
 public:
  static std::shared_ptr<VelantrixRatingView> make(platform::Rect frame = {});
  explicit VelantrixRatingView(platform::Rect frame = {});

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

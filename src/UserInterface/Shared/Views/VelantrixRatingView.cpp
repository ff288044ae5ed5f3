/*
 * Draws a rating as a row of stars, each full, half full or empty. The constructor loads the three
 * pictures, prepareUI() lays the image views side by side, and updateUI() picks a picture for each
 * by comparing its position with the rating.
 */
#include "velantrix/VelantrixRatingView.h"

#include "UserInterface/Shared/KitBundle.h"

namespace velantrix {

using platform::LayoutAttribute;
using platform::LayoutConstraint;

std::shared_ptr<VelantrixRatingView> VelantrixRatingView::make(platform::Rect frame) {
  return makeSubclass<VelantrixRatingView>(frame);
}

VelantrixRatingView::VelantrixRatingView(ConstructionTag, platform::Rect frame) : View(frame) {
  auto bundle = kitBundle();
  // Without the resource bundle the three images stay null, and the stars are then set to null
  // images.
  if (bundle) {
    emptyStarImage_ = platform::Image::named("rating_empty", *bundle);
    fullStarImage_ = platform::Image::named("rating_full", *bundle);
    halfFullStarImage_ = platform::Image::named("rating_half_full", *bundle);
  }
}

void VelantrixRatingView::setRating(double rating) {
  rating_ = rating;
  updateUI(rating);
}

void VelantrixRatingView::prepareUI() {
  auto self = std::static_pointer_cast<View>(shared_from_this());
  for (int star = 0; star < numberOfStars_; ++star) {
    auto imageView = platform::ImageView::make();
    imageView->setClipsToBounds(true);
    imageView->setContentMode(platform::ContentMode::ScaleAspectFit);
    // Stored in order before the constraints are made, because the next star is attached to the
    // entry before it.
    imageViews_.push_back(imageView);
    imageView->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(imageView);
    addConstraint(LayoutConstraint::make(imageView, LayoutAttribute::Top, self, LayoutAttribute::Top));
    addConstraint(LayoutConstraint::make(imageView, LayoutAttribute::Bottom, self, LayoutAttribute::Bottom));
    // A fifth of the view's width for each star, so five of them fill the row exactly.
    addConstraint(LayoutConstraint::make(imageView, LayoutAttribute::Width, self, LayoutAttribute::Width, 0.2));
    if (star == 0) {
      addConstraint(LayoutConstraint::make(imageView, LayoutAttribute::Leading, self, LayoutAttribute::Leading));
    } else {
      addConstraint(LayoutConstraint::make(imageView, LayoutAttribute::Leading, imageViews_[star - 1],
                                           LayoutAttribute::Trailing));
    }
  }
}

void VelantrixRatingView::updateUI(double rating) {
  for (int index = 0; index < static_cast<int>(imageViews_.size()); ++index) {
    // Stars count from one. For a rating of 3.5, stars 1 to 3 are full, star 4 is half full
    // because 3 < 3.5 < 4, and star 5 is empty. Any fraction gives a half star: 3.1 looks the same
    // as 3.5.
    const double star = index + 1;
    auto& imageView = imageViews_[index];
    // Empty unless full or half full: a rating that is not a number compares with nothing and
    // shows no stars rather than keeping the last ones.
    if (star <= rating) {
      imageView->setImage(fullStarImage_);
    } else if (star - 1 < rating && star > rating) {
      imageView->setImage(halfFullStarImage_);
    } else {
      imageView->setImage(emptyStarImage_);
    }
  }
}

}  // namespace velantrix

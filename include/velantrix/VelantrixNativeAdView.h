#pragma once
// The host's native-ad layout. The host builds the subviews and connects any of the outlets
// below (all optional, all held weakly: the host's view tree keeps them alive); the kit never
// creates, places or sizes a subview of this view. Velantrix::populateNativeAdView binds an ad;
// from then on the view fills its outlets, reports the ad's impression once it is in a window,
// reports the first tap on the call-to-action button as the ad's click (every tap pauses the
// media view, opens the ad's tracking URL and tells the delegate's didReceiveClick), and opens
// the privacy-policy URL on a tap of the privacy icon. The impression and click are reported at
// most once per ad, whichever views show it. Main thread only; create with make().
#include <memory>

#include "platform/uikit/Control.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/View.h"
#include "velantrix/VelantrixMediaView.h"
#include "velantrix/VelantrixNativeAd.h"
#include "velantrix/VelantrixRatingView.h"
#include "velantrix/VelantrixServerParameter.h"

namespace velantrix {

class VelantrixNativeAdView : public platform::View {
 public:
  static std::shared_ptr<VelantrixNativeAdView> make(platform::Rect frame = {});
  explicit VelantrixNativeAdView(platform::Rect frame = {});

  // ---- Outlets ----
  std::shared_ptr<platform::ImageView> iconImageView() const { return iconImageView_.lock(); }
  void setIconImageView(const std::shared_ptr<platform::ImageView>& view) { iconImageView_ = view; }
  std::shared_ptr<platform::Label> appNameLabel() const { return appNameLabel_.lock(); }
  void setAppNameLabel(const std::shared_ptr<platform::Label>& view) { appNameLabel_ = view; }
  std::shared_ptr<platform::Label> appDeveloperLabel() const { return appDeveloperLabel_.lock(); }
  void setAppDeveloperLabel(const std::shared_ptr<platform::Label>& view) { appDeveloperLabel_ = view; }
  std::shared_ptr<platform::Label> appDescriptionLabel() const { return appDescriptionLabel_.lock(); }
  void setAppDescriptionLabel(const std::shared_ptr<platform::Label>& view) { appDescriptionLabel_ = view; }
  std::shared_ptr<platform::Label> reviewsLabel() const { return reviewsLabel_.lock(); }
  void setReviewsLabel(const std::shared_ptr<platform::Label>& view) { reviewsLabel_ = view; }
  std::shared_ptr<platform::Button> callToActionButton() const { return callToActionButton_.lock(); }
  void setCallToActionButton(const std::shared_ptr<platform::Button>& view) { callToActionButton_ = view; }
  std::shared_ptr<platform::ImageView> imageView() const { return imageView_.lock(); }
  void setImageView(const std::shared_ptr<platform::ImageView>& view) { imageView_ = view; }
  std::shared_ptr<VelantrixMediaView> mediaView() const { return mediaView_.lock(); }
  void setMediaView(const std::shared_ptr<VelantrixMediaView>& view) { mediaView_ = view; }
  std::shared_ptr<VelantrixRatingView> ratingView() const { return ratingView_.lock(); }
  void setRatingView(const std::shared_ptr<VelantrixRatingView>& view) { ratingView_ = view; }
  std::shared_ptr<platform::ImageView> privacyPolicyImageView() const { return privacyPolicyImageView_.lock(); }
  void setPrivacyPolicyImageView(const std::shared_ptr<platform::ImageView>& view) { privacyPolicyImageView_ = view; }

  // ---- Set by populateNativeAdView ----
  const std::shared_ptr<VelantrixNativeAd>& nativeAd() const { return nativeAd_; }
  void setNativeAd(std::shared_ptr<VelantrixNativeAd> nativeAd) { nativeAd_ = std::move(nativeAd); }
  // Its parameters go with the click report.
  const std::shared_ptr<VelantrixServerParameter>& serverParameter() const { return serverParameter_; }
  void setServerParameter(std::shared_ptr<VelantrixServerParameter> parameter) {
    serverParameter_ = std::move(parameter);
  }

  // Fills the connected outlets from the ad; nothing is cleared first.
  virtual void updateUI(const std::shared_ptr<VelantrixNativeAd>& nativeAd);
  // Reports the bound ad's impression when the view is in a window and the ad's impression was
  // not reported before.
  virtual void reportImpressionIfNeeded();

  // The targets of the call-to-action button and of the privacy icon's recogniser.
  virtual void didTapCTAButton(platform::Control& sender);
  virtual void didTapPrivacyPolicyImageView(platform::GestureRecognizer& sender);

 protected:
  void didMoveToWindow() override;

 private:
  std::weak_ptr<platform::ImageView> iconImageView_;
  std::weak_ptr<platform::Label> appNameLabel_;
  std::weak_ptr<platform::Label> appDeveloperLabel_;
  std::weak_ptr<platform::Label> appDescriptionLabel_;
  std::weak_ptr<platform::Label> reviewsLabel_;
  std::weak_ptr<platform::Button> callToActionButton_;
  std::weak_ptr<platform::ImageView> imageView_;
  std::weak_ptr<VelantrixMediaView> mediaView_;
  std::weak_ptr<VelantrixRatingView> ratingView_;
  std::weak_ptr<platform::ImageView> privacyPolicyImageView_;
  std::shared_ptr<VelantrixServerParameter> serverParameter_;
  std::shared_ptr<VelantrixNativeAd> nativeAd_;
  std::shared_ptr<platform::TapGestureRecognizer> privacyTapRecognizer_;
};

}  // namespace velantrix

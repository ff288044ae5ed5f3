/*
 * Fills a host-built layout with the fields of a native ad and handles its impression, its click
 * and its privacy link. updateUI() works from the ad it is given, while the reports and the tap
 * handlers read nativeAd_. Impressions are tried when the view enters a window, and marks on the
 * ad decide whether an impression or a click is still to be sent. Links from the ad are opened
 * through one shared check.
 */
#include "velantrix/VelantrixNativeAdView.h"

#include <string>

#include "Middleware/HTTPClient.h"
#include "Model/Client.h"
#include "Model/NativeAdAccess.h"
#include "UserInterface/Shared/ScreenLinks.h"
#include "UserInterface/Shared/Views/RemoteImage.h"
#include "VelantrixInternal.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Image.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixDelegate.h"

namespace velantrix {

std::shared_ptr<VelantrixNativeAdView> VelantrixNativeAdView::make(platform::Rect frame) {
  return std::make_shared<VelantrixNativeAdView>(frame);
}

VelantrixNativeAdView::VelantrixNativeAdView(platform::Rect frame) : View(frame) {}

void VelantrixNativeAdView::updateUI(const std::shared_ptr<VelantrixNativeAd>& nativeAd) {
  if (!nativeAd) return;
  const VelantrixNativeAd& ad = *nativeAd;
  // The subviews are optional: a layout may leave out any of them, and each is tested before use.
  if (auto label = appNameLabel()) label->setText(ad.appName());
  if (auto label = appDeveloperLabel()) label->setText(ad.appDeveloper());
  if (auto label = appDescriptionLabel()) label->setText(ad.appDescription());
  if (auto label = reviewsLabel()) label->setText(std::to_string(ad.reviewsCount()));
  auto button = callToActionButton();
  if (button) button->setTitle(ad.callToActionText(), platform::ControlState::Normal);
  if (auto rating = ratingView()) rating->setRating(ad.rating());
  if (button) {
    // Added once per (view, action) however often the view is bound.
    auto self = std::static_pointer_cast<VelantrixNativeAdView>(shared_from_this());
    button->addTarget(self, "didTapCTAButtonWithSender:", &VelantrixNativeAdView::didTapCTAButton,
                      platform::ControlEvents::kTouchUpInside);
  }

  if (auto icon = iconImageView()) {
    // An icon already in memory is shown directly. The setImage() call with no URL comes first, so
    // that a remote load begun for an earlier ad cannot overwrite it.
    if (auto image = ad.appIconImage()) {
      setImage(*icon, std::nullopt);
      icon->setImage(image);
    } else {
      // An address that does not parse is passed on as no URL, which also ends the load of the
      // previous icon.
      setImage(*icon, platform::URL::parse(ad.appIconURL()));
    }
  }

  if (auto media = mediaView()) media->setNativeAd(nativeAd);

  if (auto imageView = this->imageView()) {
    // Every image asset with a valid URL is applied in turn, so with two of them the second is the
    // one that stays.
    for (const auto& asset : ad.assets()) {
      if (asset->type() != "image") continue;
      auto url = platform::URL::parse(asset->URL());
      if (!url) continue;
      if (const auto filePath = asset->filePath()) {
        // A local image is the newest content: an earlier remote load must not replace it.
        setImage(*imageView, std::nullopt);
        imageView->setImage(platform::Image::fromFile(*filePath));
      } else {
        setImage(*imageView, url);
      }
    }
  }

  if (auto privacy = privacyPolicyImageView()) {
    privacy->setClipsToBounds(true);
    privacy->setContentMode(platform::ContentMode::ScaleAspectFit);
    setImage(*privacy, platform::URL::parse(ad.privacyPolicyImageURL()));
    privacy->setUserInteractionEnabled(true);
    // Null means that the view has no recognizer yet. Binding the view again therefore adds no
    // second one, and a recognizer the host attached itself is left alone.
    if (!privacy->gestureRecognizers()) {
      if (!privacyTapRecognizer_) {
        // The recognizer is stored in this view, so its handler holds the view weakly to avoid a
        // cycle.
        std::weak_ptr<VelantrixNativeAdView> weak = std::static_pointer_cast<VelantrixNativeAdView>(shared_from_this());
        privacyTapRecognizer_ = platform::TapGestureRecognizer::make(
            weak, "didTapPrivacyPolicyImageViewWithSender:", [weak](platform::GestureRecognizer& recognizer) {
              if (auto view = weak.lock()) view->didTapPrivacyPolicyImageView(recognizer);
            });
        privacyTapRecognizer_->setNumberOfTapsRequired(1);
      }
      privacy->addGestureRecognizer(privacyTapRecognizer_);
    }
  }
}

void VelantrixNativeAdView::reportImpressionIfNeeded() {
  // An impression needs both an ad and a window; a view filled off screen is counted when
  // didMoveToWindow() runs.
  if (!nativeAd_ || !window() || NativeAdAccess::isImpressionReported(*nativeAd_)) return;
  // The mark decides who reports: when two views show the same ad, the one whose call sets it goes
  // on.
  if (!NativeAdAccess::markImpressionReported(*nativeAd_)) return;
  if (Velantrix::isConfigured()) internal::sharedClient()->httpClient->reportImpression(nativeAd_->impressionID());
}

void VelantrixNativeAdView::didMoveToWindow() {
  // This also runs when the view leaves its window; the window() test in
  // reportImpressionIfNeeded() turns that call into nothing.
  View::didMoveToWindow();
  reportImpressionIfNeeded();
}

namespace {
// Server-given links go out under the screens' one rule: never a file, a script or a kit link.
void openIfSafe(const std::string& text) {
  auto url = platform::URL::parse(text);
  if (url && ScreenLinks::mayLoadOrOpen(*url)) platform::Application::shared().openURL(*url);
}
}  // namespace

void VelantrixNativeAdView::didTapCTAButton(platform::Control&) {
  if (!nativeAd_) return;
  auto ad = nativeAd_;  // the delegate may bind another ad meanwhile
  // Only the report is limited by the mark. A repeated tap still pauses the media, opens the link
  // and tells the delegate.
  if (NativeAdAccess::markClickReported(*ad) && Velantrix::isConfigured()) {
    std::optional<HTTPClient::QueryParameters> parameters;
    // Without server parameters the optional stays empty, which keeps "none given" apart from an
    // empty set.
    if (serverParameter_) parameters = serverParameter_->parameters();
    internal::sharedClient()->httpClient->reportClick(ad->impressionID(), parameters);
  }
  if (auto media = mediaView()) media->pause();
  openIfSafe(ad->trackingURL());
  // Called last, when the report and the link are already on their way, since the delegate may run
  // any code of the host.
  if (auto delegate = internal::currentDelegate()) delegate->didReceiveClick(NativeAdAccess::placementID(*ad));
}

void VelantrixNativeAdView::didTapPrivacyPolicyImageView(platform::GestureRecognizer&) {
  if (!nativeAd_) return;
  openIfSafe(nativeAd_->privacyPolicyURL());
}

}  // namespace velantrix

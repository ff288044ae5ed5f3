#pragma once
// The full-screen rewardable popup: the offer's page, filled and written into the offer's cache
// folder by the facade, shown over a clear background. The page closes it with "closead" and
// takes the user to the offer with "click". Main thread only.
//
// It ends once: by "closead", by "click", or when its page cannot be read (or is missing).
// Later links are allowed and do nothing.
#include <memory>
#include <optional>
#include <string>

#include "UserInterface/Shared/ViewControllers/BaseViewController.h"
#include "UserInterface/Shared/Views/WebView.h"

namespace velantrix {

class Client;
class RewardableOffer;

class RewardablePopupVC : public BaseViewController, public WebViewDelegate {
 public:
  // Reads the placement's offer back from the cache and finds its page.
  static std::shared_ptr<RewardablePopupVC> make(std::shared_ptr<Client> client, std::string placementID);
  // Use make(): the web view holds the screen as its delegate.
  RewardablePopupVC(std::shared_ptr<Client> client, std::string placementID);

  // The placement's offer; null when the cache held none (such a screen is never presented).
  const std::shared_ptr<const RewardableOffer>& offer() const { return offer_; }
  const std::optional<std::string>& htmlPath() const { return htmlPath_; }
  const std::optional<std::string>& htmlFolderPath() const { return htmlFolderPath_; }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  // WebViewDelegate: every navigation is allowed; "closead" and "click" links act first.
  // Load failures are ignored: the page's links stay the way out.
  bool shouldStartLoadWith(WebView& webView, const platform::URLRequest& request,
                           WebViewNavigationType navigationType) override;
  void didFailLoadWithError(WebView& webView, const platform::ErrorPtr& error) override;

  const std::shared_ptr<WebView>& webView();
  bool hasFinished() const { return finished_; }

 private:
  std::shared_ptr<RewardablePopupVC> self();
  void handleClick();
  // Ends the screen after the presentation that is loading its view.
  void finishSoon(platform::ErrorPtr error);
  void finish(bool success, platform::ErrorPtr error);

  std::shared_ptr<Client> client_;
  std::string placementID_;
  std::shared_ptr<const RewardableOffer> offer_;
  std::optional<std::string> htmlPath_;
  std::optional<std::string> htmlFolderPath_;
  std::shared_ptr<WebView> webView_;
  bool finished_ = false;
};

}  // namespace velantrix

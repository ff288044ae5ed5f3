#pragma once
// The full-screen offer wall: a remote HTTPS page of the offer-wall host, built for the wall's
// app id, the user id, the advertising identifier and the host's click id. The page closes it
// with "closead" and sends the user to an offer with "click://" + the offer's URL. Main thread
// only.
//
// It ends once: by "closead", by a completed click, by a page that fails to load, or at once
// when the page URL cannot be built. Later events do nothing.
#include <memory>
#include <optional>
#include <string>

#include "UserInterface/Shared/ViewControllers/BaseViewController.h"
#include "UserInterface/Shared/Views/WebView.h"

namespace velantrix {

class Client;

class OfferWallVC : public BaseViewController, public WebViewDelegate {
 public:
  // appID is the placement the host passed to showOfferWall, not the app id of configure.
  static std::shared_ptr<OfferWallVC> make(std::shared_ptr<Client> client, std::string appID, std::string userID);
  // Use make(): the web view holds the screen as its delegate.
  OfferWallVC(std::shared_ptr<Client> client, std::string appID, std::string userID);

  // The page's URL text: "https://" + host + "/ioswidget/?appid=" ... "&pub_click_id=", each
  // value encoded on its own as a query component, so no value can add or end a parameter.
  static std::string pageURLText(const std::string& host, const std::string& appID, const std::string& userID,
                                 const std::string& advertisingIdentifier, const std::string& clickID);
  // The page URL as parsed, or absent when it does not parse or the host setting is not a bare
  // host (the parsed URL would go elsewhere).
  static std::optional<platform::URL> pageURL(const std::string& host, const std::string& appID,
                                              const std::string& userID, const std::string& advertisingIdentifier,
                                              const std::string& clickID);

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  // WebViewDelegate: every navigation is allowed; "closead" and "click" links act first.
  bool shouldStartLoadWith(WebView& webView, const platform::URLRequest& request,
                           WebViewNavigationType navigationType) override;
  void didFailLoadWithError(WebView& webView, const platform::ErrorPtr& error) override;
  // On the legacy engine a failed navigation inside the page ends the wall as well; a link to
  // another app is not one.
  void didFailLaterNavigation(WebView& webView, const platform::ErrorPtr& error) override;

  const std::string& appID() const { return appID_; }
  const std::string& userID() const { return userID_; }
  const std::shared_ptr<WebView>& webView();
  bool hasFinished() const { return finished_; }

 private:
  std::shared_ptr<OfferWallVC> self();
  void handleClick(const std::string& linkText);
  void finish(bool success, platform::ErrorPtr error);

  std::shared_ptr<Client> client_;
  std::string appID_;
  std::string userID_;
  std::shared_ptr<WebView> webView_;
  bool finished_ = false;
};

}  // namespace velantrix

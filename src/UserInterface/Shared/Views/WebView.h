#pragma once
// The kit's one web view: the screens load a local page, a request or an HTML text into it and
// decide on every navigation through WebViewDelegate, whichever of the platform's two engines
// does the work (the modern one from system version 9.0.0, the legacy one before; one view
// always uses one engine). Main thread only.
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/network/URLRequest.h"
#include "platform/uikit/View.h"
#include "platform/webkit/UIWebView.h"
#include "platform/webkit/WKWebView.h"
#include "platform/webkit/WebPlatform.h"
#include "velantrix/WebViewNavigationType.h"

namespace velantrix {

class WebView;

// Held weakly by the view; both calls arrive on the main thread.
class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  // A navigation is about to load: true lets it go ahead, false stops it. Answer in the call.
  virtual bool shouldStartLoadWith(WebView& webView, const platform::URLRequest& request,
                                   WebViewNavigationType navigationType) = 0;
  // A page failed to load after it had started (it stays, broken), or a load failed before it
  // started and left no page at all (webView.hasPage() is false then); the platform's error,
  // unchanged. A navigation that fails before it starts while a page is on show or on its way
  // (a link to another app, an offline link, a refused redirect) leaves that page as it was and
  // is not told here (the legacy engine's: see below); nor is a navigation cancelled by a newer
  // one (URL error -999).
  virtual void didFailLoadWithError(WebView& webView, const platform::ErrorPtr& error) = 0;
  // The legacy engine only, which tells failures before and after a page started alike: a
  // failure that leaves the page that last finished on show, as it was (a later link that
  // failed offline, a refused redirect, or that page itself breaking off; the engine cannot
  // tell which). A link to a scheme the engine cannot show (another app's: "unsupported URL")
  // and a cancellation are not told. By default nothing: the page the user has is still there.
  virtual void didFailLaterNavigation(WebView& webView, const platform::ErrorPtr& error);
};

class WebView : public platform::View,
                private platform::WKNavigationDelegate,
                private platform::UIWebViewDelegate {
 public:
  // The screens' init(): a zero rectangle.
  static std::shared_ptr<WebView> make();
  static std::shared_ptr<WebView> make(platform::Rect frame);
  // Use make(): set-up needs the view's own shared pointer.
  explicit WebView(platform::Rect frame);
  ~WebView() override;

  std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<WebViewDelegate> delegate);

  // The page at url, allowed to read the folder readAccessURL. Only the legacy engine can fail
  // here: it reads the file as text itself, and an unreadable file is the error returned (and
  // nothing is loaded). Every other outcome comes through the delegate.
  platform::ErrorPtr loadFileURL(const platform::URL& url, const platform::URL& readAccessURL);
  void loadRequest(const platform::URLRequest& request);
  void loadHTMLString(const std::string& html, const std::optional<platform::URL>& baseURL);

  // The engines; each is null until the version test first selects it.
  const std::shared_ptr<platform::UIWebView>& uiWebView() const { return uiWebView_; }
  const std::shared_ptr<platform::WKWebView>& wkWebView() const { return wkWebView_; }

  // A page is on show (committed) or on its way (loading).
  bool hasPage() const;

  // The version test: the modern engine from 9.0.0 on.
  static bool selectsModernEngine(const platform::OperatingSystemVersion& version);
  // The engines' navigation types as the kit's.
  static WebViewNavigationType navigationType(platform::WKNavigationType type);
  static WebViewNavigationType navigationType(platform::UIWebViewNavigationType type);

 protected:
  // Creates the selected engine, adds it and pins its four edges to this view. Runs once.
  virtual void setUp();

 private:
  // The engines, made on first use.
  platform::WKWebView& modernEngine();
  platform::UIWebView& legacyEngine();
  void setUpWebViewLayout(const std::shared_ptr<platform::View>& view);

  // Modern engine.
  void decidePolicyForNavigationAction(platform::WKWebView& webView, const platform::WKNavigationAction& action,
                                       std::function<void(platform::WKNavigationActionPolicy)> decisionHandler) override;
  void didFailNavigation(platform::WKWebView& webView, const platform::ErrorPtr& error) override;
  void didFailProvisionalNavigation(platform::WKWebView& webView, const platform::ErrorPtr& error) override;
  // Legacy engine.
  bool shouldStartLoadWithRequest(platform::UIWebView& webView, const platform::URLRequest& request,
                                  platform::UIWebViewNavigationType navigationType) override;
  void didFailLoadWithError(platform::UIWebView& webView, const platform::ErrorPtr& error) override;
  void webViewDidFinishLoad(platform::UIWebView& webView) override;
  // Hands a failure to the owner (didFailLaterNavigation when later), apart from cancellations.
  void forwardFailure(const platform::ErrorPtr& error, bool later = false);

  std::weak_ptr<WebViewDelegate> delegate_;
  std::shared_ptr<platform::UIWebView> uiWebView_;
  std::shared_ptr<platform::WKWebView> wkWebView_;
  // Legacy engine: the page on show when a load last finished.
  std::optional<std::string> finishedURL_;
};

}  // namespace velantrix

#pragma once
// The legacy web engine, headless (WebEngineView.h has the model). Main thread only.
//
// Its delegate answers each navigation with a Boolean and hears of every failure through one
// callback, before or after the page started. It has no file load with a read-access folder:
// a caller reads the file and loads its text with the folder as base URL.
#include <memory>
#include <optional>
#include <string>

#include "platform/webkit/WebEngineView.h"

namespace platform {

class UIWebView;

// The engine's raw values.
enum class UIWebViewNavigationType {
  LinkClicked = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = 5,
};

// Every method has a default: load, and ignore the rest.
class UIWebViewDelegate {
 public:
  virtual ~UIWebViewDelegate() = default;
  virtual bool shouldStartLoadWithRequest(UIWebView& webView, const URLRequest& request,
                                          UIWebViewNavigationType navigationType);
  virtual void didFailLoadWithError(UIWebView& webView, const ErrorPtr& error);
  virtual void webViewDidFinishLoad(UIWebView& webView);
};

class UIWebView : public WebEngineView {
 public:
  static std::shared_ptr<UIWebView> make(Rect frame = {});
  explicit UIWebView(Rect frame) : WebEngineView(frame) {}

  std::shared_ptr<UIWebViewDelegate> delegate() const { return delegate_.lock(); }
  // Held weakly.
  void setDelegate(std::weak_ptr<UIWebViewDelegate> delegate);

  void loadRequest(const URLRequest& request) { loadRequestInEngine(request); }
  void loadHTMLString(const std::string& html, const std::optional<URL>& baseURL) {
    loadHTMLStringInEngine(html, baseURL);
  }

  // Tests: a navigation the page starts, of any type (clickLinkForTesting is LinkClicked).
  bool navigateForTesting(const URL& url, UIWebViewNavigationType type, bool isMainFrame = true);

 protected:
  void decidePolicy(const URLRequest& request, WebNavigationKind kind, bool isMainFrame,
                    std::function<void(bool)> decide) override;
  void didFail(const ErrorPtr& error, bool provisional) override;
  void didFinish() override;

 private:
  std::weak_ptr<UIWebViewDelegate> delegate_;
};

}  // namespace platform

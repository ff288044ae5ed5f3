#pragma once
// The modern web engine, headless (WebEngineView.h has the model). Main thread only.
//
// Its delegate decides every navigation through a decision handler, and hears of failures
// before the page started (provisional) apart from those after it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/webkit/WebEngineView.h"

namespace platform {

class WKWebView;

// The engine's raw values.
enum class WKNavigationType {
  LinkActivated = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = -1,
};
enum class WKNavigationActionPolicy { Cancel = 0, Allow = 1 };

struct WKNavigationAction {
  URLRequest request;
  WKNavigationType navigationType = WKNavigationType::Other;
  bool isMainFrame = true;
};

struct WKWebViewConfiguration {};

// Every method has a default: allow, and ignore the rest.
class WKNavigationDelegate {
 public:
  virtual ~WKNavigationDelegate() = default;
  // Call decisionHandler exactly once, now or later; the navigation waits for it. A second call
  // aborts the process (the OS raises an exception).
  virtual void decidePolicyForNavigationAction(WKWebView& webView, const WKNavigationAction& action,
                                               std::function<void(WKNavigationActionPolicy)> decisionHandler);
  virtual void didFailNavigation(WKWebView& webView, const ErrorPtr& error);
  virtual void didFailProvisionalNavigation(WKWebView& webView, const ErrorPtr& error);
  virtual void didFinishNavigation(WKWebView& webView);
};

class WKWebView : public WebEngineView {
 public:
  static std::shared_ptr<WKWebView> make(Rect frame = {}, WKWebViewConfiguration configuration = {});
  explicit WKWebView(Rect frame) : WebEngineView(frame) {}

  std::shared_ptr<WKNavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
  // Held weakly.
  void setNavigationDelegate(std::weak_ptr<WKNavigationDelegate> delegate);

  // The page at file, allowed to read the folder readAccess.
  void loadFileURL(const URL& file, const URL& readAccess) { loadFileURLInEngine(file, readAccess); }
  void load(const URLRequest& request) { loadRequestInEngine(request); }
  void loadHTMLString(const std::string& html, const std::optional<URL>& baseURL) {
    loadHTMLStringInEngine(html, baseURL);
  }

  // Tests: a navigation the page starts, of any type (clickLinkForTesting is LinkActivated).
  bool navigateForTesting(const URL& url, WKNavigationType type, bool isMainFrame = true);

 protected:
  void decidePolicy(const URLRequest& request, WebNavigationKind kind, bool isMainFrame,
                    std::function<void(bool)> decide) override;
  void didFail(const ErrorPtr& error, bool provisional) override;
  void didFinish() override;

 private:
  std::weak_ptr<WKNavigationDelegate> navigationDelegate_;
};

}  // namespace platform

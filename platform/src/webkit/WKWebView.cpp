/*
 * Adapts the shared WebEngineView to a delegate that answers navigation questions through a
 * handler, which it may call during the question or later. Policy, failure and finish hooks are
 * forwarded with their navigation kinds translated. The delegate is held weakly; when it is gone,
 * navigations are allowed and results go unreported.
 */
#include "platform/webkit/WKWebView.h"

#include <cstdio>
#include <cstdlib>

#include "platform/uikit/MainThread.h"

namespace platform {

namespace {

// A value without a case of its own ends as Other, through the final return.
WKNavigationType toEngine(WebNavigationKind kind) {
  switch (kind) {
    case WebNavigationKind::LinkActivated: return WKNavigationType::LinkActivated;
    case WebNavigationKind::FormSubmitted: return WKNavigationType::FormSubmitted;
    case WebNavigationKind::BackForward: return WKNavigationType::BackForward;
    case WebNavigationKind::Reload: return WKNavigationType::Reload;
    case WebNavigationKind::FormResubmitted: return WKNavigationType::FormResubmitted;
    case WebNavigationKind::Other: break;
  }
  return WKNavigationType::Other;
}

// Inverse of toEngine; a kind added to one needs its pair in the other, or navigateForTesting
// would report it as Other.
WebNavigationKind fromEngine(WKNavigationType type) {
  switch (type) {
    case WKNavigationType::LinkActivated: return WebNavigationKind::LinkActivated;
    case WKNavigationType::FormSubmitted: return WebNavigationKind::FormSubmitted;
    case WKNavigationType::BackForward: return WebNavigationKind::BackForward;
    case WKNavigationType::Reload: return WebNavigationKind::Reload;
    case WKNavigationType::FormResubmitted: return WebNavigationKind::FormResubmitted;
    case WKNavigationType::Other: break;
  }
  return WebNavigationKind::Other;
}

}  // namespace

// An override takes over the duty to call decisionHandler exactly once: without the call the
// navigation gets no answer, and a second call aborts.
void WKNavigationDelegate::decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction&,
                                                           std::function<void(WKNavigationActionPolicy)> decisionHandler) {
  decisionHandler(WKNavigationActionPolicy::Allow);
}
void WKNavigationDelegate::didFailNavigation(WKWebView&, const ErrorPtr&) {}
void WKNavigationDelegate::didFailProvisionalNavigation(WKWebView&, const ErrorPtr&) {}
void WKNavigationDelegate::didFinishNavigation(WKWebView&) {}

// setUpEngine runs after construction, when a shared_ptr already owns the view, so views have to
// be created here.
std::shared_ptr<WKWebView> WKWebView::make(Rect frame, WKWebViewConfiguration) {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto view = std::make_shared<WKWebView>(frame);
  view->setUpEngine();
  return view;
}

void WKWebView::setNavigationDelegate(std::weak_ptr<WKNavigationDelegate> delegate) {
  PLATFORM_ASSERT_MAIN_THREAD();
  navigationDelegate_ = std::move(delegate);
}

bool WKWebView::navigateForTesting(const URL& url, WKNavigationType type, bool isMainFrame) {
  return WebEngineView::navigateForTesting(url, fromEngine(type), isMainFrame);
}

void WKWebView::decidePolicy(const URLRequest& request, WebNavigationKind kind, bool isMainFrame,
                             std::function<void(bool)> decide) {
  auto delegate = navigationDelegate_.lock();
  if (!delegate) return decide(true);
  // Holds the view for the length of the delegate call, in case the delegate drops the last
  // reference to it.
  auto self = std::static_pointer_cast<WKWebView>(shared_from_this());
  // On the heap because std::function can be copied: copies of the handler share this one flag, so
  // calling two different copies also counts as calling twice.
  auto called = std::make_shared<bool>(false);
  delegate->decidePolicyForNavigationAction(
      *this, WKNavigationAction{request, toEngine(kind), isMainFrame},
      [called, decide = std::move(decide)](WKNavigationActionPolicy policy) {
        if (*called) {
          std::fprintf(stderr, "FATAL: a navigation's decision handler was called twice\n");
          std::abort();
        }
        *called = true;
        // Runs after the flag is set, so a second call made from inside decide is caught too.
        decide(policy == WKNavigationActionPolicy::Allow);
      });
}

// provisional picks the callback: true for a load that failed before its page was committed, false
// for a failure after that.
void WKWebView::didFail(const ErrorPtr& error, bool provisional) {
  auto delegate = navigationDelegate_.lock();
  if (!delegate) return;
  auto self = shared_from_this();
  if (provisional)
    delegate->didFailProvisionalNavigation(*this, error);
  else
    delegate->didFailNavigation(*this, error);
}

void WKWebView::didFinish() {
  auto delegate = navigationDelegate_.lock();
  if (!delegate) return;
  auto self = shared_from_this();
  delegate->didFinishNavigation(*this);
}

}  // namespace platform

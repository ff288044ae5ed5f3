/*
 * Adapts the shared WebEngineView to a delegate that answers navigation questions with a plain
 * bool. The engine's policy, failure and finish hooks are forwarded to the delegate, with
 * navigation kinds translated on the way. The delegate is held weakly: without one, navigations
 * are allowed and notifications dropped.
 */
#include "platform/webkit/UIWebView.h"

#include "platform/uikit/MainThread.h"

namespace platform {

namespace {

// No default label, so compilers that check enum switches can point out a new kind. Other, and a
// value outside the enum, reach the final return.
UIWebViewNavigationType toEngine(WebNavigationKind kind) {
  switch (kind) {
    case WebNavigationKind::LinkActivated: return UIWebViewNavigationType::LinkClicked;
    case WebNavigationKind::FormSubmitted: return UIWebViewNavigationType::FormSubmitted;
    case WebNavigationKind::BackForward: return UIWebViewNavigationType::BackForward;
    case WebNavigationKind::Reload: return UIWebViewNavigationType::Reload;
    case WebNavigationKind::FormResubmitted: return UIWebViewNavigationType::FormResubmitted;
    case WebNavigationKind::Other: break;
  }
  return UIWebViewNavigationType::Other;
}

// Inverse of toEngine; the two must change together, or a kind passed through navigateForTesting
// reaches the delegate as another.
WebNavigationKind fromEngine(UIWebViewNavigationType type) {
  switch (type) {
    case UIWebViewNavigationType::LinkClicked: return WebNavigationKind::LinkActivated;
    case UIWebViewNavigationType::FormSubmitted: return WebNavigationKind::FormSubmitted;
    case UIWebViewNavigationType::BackForward: return WebNavigationKind::BackForward;
    case UIWebViewNavigationType::Reload: return WebNavigationKind::Reload;
    case UIWebViewNavigationType::FormResubmitted: return WebNavigationKind::FormResubmitted;
    case UIWebViewNavigationType::Other: break;
  }
  return WebNavigationKind::Other;
}

}  // namespace

// The defaults allow each load and ignore results, so a delegate overrides just what it needs.
bool UIWebViewDelegate::shouldStartLoadWithRequest(UIWebView&, const URLRequest&, UIWebViewNavigationType) {
  return true;
}
void UIWebViewDelegate::didFailLoadWithError(UIWebView&, const ErrorPtr&) {}
void UIWebViewDelegate::webViewDidFinishLoad(UIWebView&) {}

// Engine setup is a second step, run once a shared_ptr owns the view; constructing a view directly
// skips it.
std::shared_ptr<UIWebView> UIWebView::make(Rect frame) {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto view = std::make_shared<UIWebView>(frame);
  view->setUpEngine();
  return view;
}

void UIWebView::setDelegate(std::weak_ptr<UIWebViewDelegate> delegate) {
  PLATFORM_ASSERT_MAIN_THREAD();
  delegate_ = std::move(delegate);
}

bool UIWebView::navigateForTesting(const URL& url, UIWebViewNavigationType type, bool isMainFrame) {
  return WebEngineView::navigateForTesting(url, fromEngine(type), isMainFrame);
}

// The frame flag is dropped, so the delegate cannot tell a subframe's navigation from the page's
// own. decide is called before this returns.
void UIWebView::decidePolicy(const URLRequest& request, WebNavigationKind kind, bool,
                             std::function<void(bool)> decide) {
  auto delegate = delegate_.lock();
  if (!delegate) return decide(true);
  // Keeps the view alive if the delegate releases the last outside reference during the call.
  auto self = shared_from_this();
  decide(delegate->shouldStartLoadWithRequest(*this, request, toEngine(kind)));
}

void UIWebView::didFail(const ErrorPtr& error, bool) {
  // One failure callback for both kinds.
  auto delegate = delegate_.lock();
  if (!delegate) return;
  auto self = shared_from_this();
  delegate->didFailLoadWithError(*this, error);
}

void UIWebView::didFinish() {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  auto self = shared_from_this();
  delegate->webViewDidFinishLoad(*this);
}

}  // namespace platform

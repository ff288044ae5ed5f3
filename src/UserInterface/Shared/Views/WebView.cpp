#include "UserInterface/Shared/Views/WebView.h"

#include "platform/foundation/TextFile.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/MainThread.h"

namespace velantrix {

using platform::LayoutAttribute;
using platform::LayoutConstraint;

void WebViewDelegate::didFailLaterNavigation(WebView&, const platform::ErrorPtr&) {}

std::shared_ptr<WebView> WebView::make() { return make(platform::Rect()); }

std::shared_ptr<WebView> WebView::make(platform::Rect frame) {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto view = std::make_shared<WebView>(frame);
  view->setUp();
  return view;
}

WebView::WebView(platform::Rect frame) : View(frame) {}

WebView::~WebView() = default;

bool WebView::selectsModernEngine(const platform::OperatingSystemVersion& version) {
  return version >= platform::OperatingSystemVersion{9, 0, 0};
}

WebViewNavigationType WebView::navigationType(platform::WKNavigationType type) {
  using T = platform::WKNavigationType;
  switch (type) {
    case T::LinkActivated: return WebViewNavigationType::LinkClicked;
    case T::FormSubmitted: return WebViewNavigationType::FormSubmitted;
    case T::BackForward: return WebViewNavigationType::BackForward;
    case T::Reload: return WebViewNavigationType::Reload;
    case T::FormResubmitted: return WebViewNavigationType::FormResubmitted;
    case T::Other: break;
  }
  return WebViewNavigationType::Other;
}

WebViewNavigationType WebView::navigationType(platform::UIWebViewNavigationType type) {
  // The legacy engine's raw values are the kit's.
  return webViewNavigationTypeFromRawValue(static_cast<int>(type)).value_or(WebViewNavigationType::Other);
}

void WebView::setDelegate(std::weak_ptr<WebViewDelegate> delegate) {
  PLATFORM_ASSERT_MAIN_THREAD();
  delegate_ = std::move(delegate);
}

void WebView::setUp() {
  std::shared_ptr<platform::View> created;
  if (selectsModernEngine(platform::WebPlatform::systemVersion())) {
    modernEngine();
    created = wkWebView_;
  } else {
    legacyEngine();
    created = uiWebView_;
  }
  addSubview(created);
  setUpWebViewLayout(created);
}

void WebView::setUpWebViewLayout(const std::shared_ptr<platform::View>& view) {
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  auto self = shared_from_this();
  addConstraints({
      LayoutConstraint::make(view, LayoutAttribute::Top, self, LayoutAttribute::Top, 1, 0),
      LayoutConstraint::make(view, LayoutAttribute::Bottom, self, LayoutAttribute::Bottom, 1, 0),
      LayoutConstraint::make(view, LayoutAttribute::Leading, self, LayoutAttribute::Leading, 1, 0),
      LayoutConstraint::make(view, LayoutAttribute::Trailing, self, LayoutAttribute::Trailing, 1, 0),
  });
}

platform::WKWebView& WebView::modernEngine() {
  if (!wkWebView_) {
    wkWebView_ = platform::WKWebView::make();
    wkWebView_->setOpaque(false);
    wkWebView_->setBackgroundColor(platform::Color::clear());
    wkWebView_->scrollView()->setBackgroundColor(platform::Color::clear());
    wkWebView_->scrollView()->setScrollEnabled(false);
    // The engine's delegate is this view (a private base, so the alias is made here).
    wkWebView_->setNavigationDelegate(std::shared_ptr<platform::WKNavigationDelegate>(
        shared_from_this(), static_cast<platform::WKNavigationDelegate*>(this)));
  }
  return *wkWebView_;
}

platform::UIWebView& WebView::legacyEngine() {
  if (!uiWebView_) {
    uiWebView_ = platform::UIWebView::make();
    uiWebView_->setBackgroundColor(platform::Color::clear());
    uiWebView_->setDelegate(std::shared_ptr<platform::UIWebViewDelegate>(
        shared_from_this(), static_cast<platform::UIWebViewDelegate*>(this)));
    uiWebView_->scrollView()->setScrollEnabled(false);
  }
  return *uiWebView_;
}

platform::ErrorPtr WebView::loadFileURL(const platform::URL& url, const platform::URL& readAccessURL) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (selectsModernEngine(platform::WebPlatform::systemVersion())) {
    modernEngine().loadFileURL(url, readAccessURL);
    return nullptr;
  }
  platform::ErrorPtr error;
  auto text = platform::readTextFile(url.path(), &error);
  if (!text) return error;
  legacyEngine().loadHTMLString(*text, readAccessURL);
  return nullptr;
}

void WebView::loadRequest(const platform::URLRequest& request) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (selectsModernEngine(platform::WebPlatform::systemVersion()))
    modernEngine().load(request);
  else
    legacyEngine().loadRequest(request);
}

void WebView::loadHTMLString(const std::string& html, const std::optional<platform::URL>& baseURL) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (selectsModernEngine(platform::WebPlatform::systemVersion()))
    modernEngine().loadHTMLString(html, baseURL);
  else
    legacyEngine().loadHTMLString(html, baseURL);
}

void WebView::decidePolicyForNavigationAction(platform::WKWebView&, const platform::WKNavigationAction& action,
                                              std::function<void(platform::WKNavigationActionPolicy)> decisionHandler) {
  auto delegate = delegate_.lock();
  if (!delegate) return decisionHandler(platform::WKNavigationActionPolicy::Allow);
  // The owner may end itself, and with it this view, in its answer.
  auto self = shared_from_this();
  bool allow = delegate->shouldStartLoadWith(*this, action.request, navigationType(action.navigationType));
  decisionHandler(allow ? platform::WKNavigationActionPolicy::Allow : platform::WKNavigationActionPolicy::Cancel);
}

bool WebView::hasPage() const {
  const platform::WebEngineView* engine = wkWebView_.get();
  if (!engine) engine = uiWebView_.get();
  return engine && (engine->currentURL() || engine->isLoading());
}

void WebView::didFailNavigation(platform::WKWebView&, const platform::ErrorPtr& error) {
  // The page had started: it is broken where it stands.
  forwardFailure(error);
}

void WebView::didFailProvisionalNavigation(platform::WKWebView&, const platform::ErrorPtr& error) {
  // A navigation that never started leaves the page on show, or the one on its way, as it was:
  // a link to a mail or phone app, an offline link, a refused redirect. Only when it leaves no
  // page at all (the owner's page could not be loaded) would the owner wait for nothing.
  if (hasPage()) return;
  forwardFailure(error);
}

void WebView::forwardFailure(const platform::ErrorPtr& error, bool later) {
  // A cancellation is no failure: a newer navigation replaced this one and reports for itself.
  if (error && error->domain() == platform::kURLErrorDomain && error->code() == platform::urlerror::kCancelled) return;
  if (auto delegate = delegate_.lock()) {
    auto self = shared_from_this();
    if (later) {
      delegate->didFailLaterNavigation(*this, error);
    } else {
      delegate->didFailLoadWithError(*this, error);
    }
  }
}

bool WebView::shouldStartLoadWithRequest(platform::UIWebView&, const platform::URLRequest& request,
                                         platform::UIWebViewNavigationType type) {
  auto delegate = delegate_.lock();
  if (!delegate) return true;
  auto self = shared_from_this();
  return delegate->shouldStartLoadWith(*this, request, navigationType(type));
}

void WebView::didFailLoadWithError(platform::UIWebView&, const platform::ErrorPtr& error) {
  // The legacy engine tells failures before and after a page started alike. One whose page
  // took the place of the one that last finished (or that leaves no page at all) is the page
  // failing. One that leaves the finished page on show is a later navigation's, or that page's
  // own: only a link to a scheme the engine cannot show (another app's) is surely neither.
  if (hasPage() && uiWebView_->currentURL() == finishedURL_) {
    if (error && error->domain() == platform::kURLErrorDomain && error->code() == platform::urlerror::kUnsupportedURL)
      return;
    forwardFailure(error, true);
    return;
  }
  forwardFailure(error);
}

void WebView::webViewDidFinishLoad(platform::UIWebView& engine) { finishedURL_ = engine.currentURL(); }

}  // namespace velantrix

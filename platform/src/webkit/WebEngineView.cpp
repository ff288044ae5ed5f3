/*
 * Shows a scroll view and passes loads, state queries and test-driven page events to one
 * WebEngineCore, which keeps the navigation state. Results travel the other way: the core calls
 * the Bridge, which hands each decision and outcome to the view's decidePolicy, didFail and
 * didFinish. setUpEngine must run before layout, loads or queries, because they use the scroll
 * view and the core without a null check. The bridge and the core refer back weakly, so the view
 * owns both without a cycle.
 */
#include "platform/webkit/WebEngineView.h"

#include "platform/uikit/MainThread.h"
#include "webkit/WebEngineCore.h"

namespace platform {

// Hands the model's calls to the engine view while it lives.
class WebEngineView::Bridge : public webkit_detail::WebEngineCore::Client {
 public:
  explicit Bridge(std::weak_ptr<View> view) : view_(std::move(view)) {}

  void decide(const URLRequest& request, WebNavigationKind kind, bool isMainFrame,
              std::function<void(bool)> decide) override {
    // Once the view is gone the navigation is allowed here, so the core still gets its one answer.
    if (auto engine = lock()) engine->decidePolicy(request, kind, isMainFrame, std::move(decide));
    else decide(true);
  }
  void didFail(const ErrorPtr& error, bool provisional) override {
    if (auto engine = lock()) engine->didFail(error, provisional);
  }
  void didFinish() override {
    if (auto engine = lock()) engine->didFinish();
  }

 private:
  // Holds the engine while it calls out: its delegate may end the engine's owner.
  std::shared_ptr<WebEngineView> lock() const {
    // The downcast holds because setUpEngine makes the bridge from the engine view's own weak
    // pointer.
    return std::static_pointer_cast<WebEngineView>(view_.lock());
  }
  std::weak_ptr<View> view_;
};

WebEngineView::WebEngineView(Rect frame) : View(frame) {}

WebEngineView::~WebEngineView() = default;

void WebEngineView::setUpEngine() {
  scrollView_ = ScrollView::make(Rect(0, 0, bounds().width(), bounds().height()));
  addSubview(scrollView_);
  // A shared pointer must already own the view here, or the bridge would take it for gone. bridge_
  // keeps the bridge alive, since the core holds it only weakly.
  bridge_ = std::make_shared<Bridge>(weak_from_this());
  core_ = std::make_unique<webkit_detail::WebEngineCore>(bridge_);
}

void WebEngineView::layoutSubviews() {
  Rect area = bounds();
  scrollView_->setFrame(Rect(0, 0, area.width(), area.height()));
}

void WebEngineView::setOpaque(bool opaque) {
  PLATFORM_ASSERT_MAIN_THREAD();
  opaque_ = opaque;
}

// The reference points into the core's own list, which a later load may grow: copy it to compare
// before and after.
const std::vector<WebLoad>& WebEngineView::loads() const { return core_->loads(); }
std::optional<std::string> WebEngineView::currentURL() const { return core_->currentURL(); }
bool WebEngineView::isLoading() const { return core_->isLoading(); }
bool WebEngineView::canPageRead(const URL& url) const { return core_->canPageRead(url); }

void WebEngineView::loadFileURLInEngine(const URL& file, const URL& readAccess) {
  PLATFORM_ASSERT_MAIN_THREAD();
  core_->loadFileURL(file, readAccess);
}
void WebEngineView::loadRequestInEngine(const URLRequest& request) {
  PLATFORM_ASSERT_MAIN_THREAD();
  core_->loadRequest(request);
}
void WebEngineView::loadHTMLStringInEngine(const std::string& html, const std::optional<URL>& baseURL) {
  PLATFORM_ASSERT_MAIN_THREAD();
  core_->loadHTMLString(html, baseURL);
}

// The delegate is asked through the bridge before this returns, so its code runs inside the call.
bool WebEngineView::navigateForTesting(const URL& url, WebNavigationKind kind, bool isMainFrame) {
  PLATFORM_ASSERT_MAIN_THREAD();
  return core_->navigate(url, kind, isMainFrame);
}
bool WebEngineView::clickLinkForTesting(const URL& url) {
  return navigateForTesting(url, WebNavigationKind::LinkActivated, true);
}
bool WebEngineView::redirectForTesting(const URL& url) {
  PLATFORM_ASSERT_MAIN_THREAD();
  return core_->redirect(url);
}
bool WebEngineView::finishLoadingForTesting() {
  PLATFORM_ASSERT_MAIN_THREAD();
  return core_->finishPendingLoad();
}
bool WebEngineView::failNavigationForTesting(ErrorPtr error) {
  PLATFORM_ASSERT_MAIN_THREAD();
  return core_->failNavigation(std::move(error));
}
bool WebEngineView::failProvisionalNavigationForTesting(ErrorPtr error) {
  PLATFORM_ASSERT_MAIN_THREAD();
  return core_->failProvisionalNavigation(std::move(error));
}

}  // namespace platform

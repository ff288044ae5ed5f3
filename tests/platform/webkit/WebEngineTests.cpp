// The two engines over the shared model: each speaks to its delegate in its own terms.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/webkit/UIWebView.h"
#include "platform/webkit/WKWebView.h"
#include "support/TestEnvironment.h"

namespace platform {
namespace {

// Logs a decision with its URL and the number of its navigation type, and logs the two failure
// callbacks under different words. With hold set, the handler is kept in held and the decision
// stays open until the test calls it.
struct ModernDelegate : WKNavigationDelegate {
  std::vector<std::string> events;
  WKNavigationActionPolicy policy = WKNavigationActionPolicy::Allow;
  std::function<void(WKNavigationActionPolicy)> held;
  bool hold = false;
  void decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction& action,
                                       std::function<void(WKNavigationActionPolicy)> handler) override {
    events.push_back("decide " + action.request.url + " " + std::to_string(static_cast<int>(action.navigationType)));
    if (hold) held = handler;
    else handler(policy);
  }
  void didFailNavigation(WKWebView&, const ErrorPtr& e) override { events.push_back("fail " + std::to_string(e->code())); }
  void didFailProvisionalNavigation(WKWebView&, const ErrorPtr& e) override {
    events.push_back("provisional " + std::to_string(e->code()));
  }
  void didFinishNavigation(WKWebView&) override { events.push_back("finish"); }
};

// Answers through a return value, so unlike the modern delegate it cannot put off a decision. It
// has one failure callback, which logs every failure as "fail".
struct LegacyDelegate : UIWebViewDelegate {
  std::vector<std::string> events;
  bool answer = true;
  bool shouldStartLoadWithRequest(UIWebView&, const URLRequest& request, UIWebViewNavigationType type) override {
    events.push_back("decide " + request.url + " " + std::to_string(static_cast<int>(type)));
    return answer;
  }
  void didFailLoadWithError(UIWebView&, const ErrorPtr& e) override { events.push_back("fail " + std::to_string(e->code())); }
  void webViewDidFinishLoad(UIWebView&) override { events.push_back("finish"); }
};

TEST(WKWebViewTest, TypesFailuresAndTheDecisionHandler) {
  auto view = WKWebView::make();
  auto delegate = std::make_shared<ModernDelegate>();
  view->setNavigationDelegate(delegate);
  // The scroll view is there from the start and is the only subview.
  EXPECT_EQ(view->subviews().size(), 1u);
  EXPECT_EQ(view->subviews()[0], view->scrollView());

  view->load(URLRequest(std::string("https://a.test/")));
  MainLoop::runUntilIdle();
  EXPECT_TRUE(view->failProvisionalNavigationForTesting(makeError(kURLErrorDomain, -1003, "no host")));
  EXPECT_TRUE(view->clickLinkForTesting(*URL::parse("https://b.test/")));
  // The link to b.test was decided inside its call but has not started loading, so this navigation
  // replaces it. That leaves b.test with a decision and no failure or finish.
  EXPECT_TRUE(view->navigateForTesting(*URL::parse("https://c.test/"), WKNavigationType::FormResubmitted));
  MainLoop::runUntilIdle();
  // No page has finished by now, as a.test failed and c.test is still pending; the failure is
  // reported as "fail", not as "provisional".
  EXPECT_TRUE(view->failNavigationForTesting(makeError(kURLErrorDomain, -1005, "lost")));
  // The numbers after the URLs are navigation types: -1 for a load started by the program, 0 for a
  // link and 4 for a resubmitted form.
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"decide https://a.test/ -1", "provisional -1003",
                                                        "decide https://b.test/ 0", "decide https://c.test/ 4",
                                                        "fail -1005"}));
  delegate->events.clear();
  delegate->policy = WKNavigationActionPolicy::Cancel;
  EXPECT_FALSE(view->clickLinkForTesting(*URL::parse("closead://")));

  // An answer may come later.
  delegate->hold = true;
  // The handler has not been called when this returns, so the result is false. Calling it
  // afterwards with Allow still starts the load.
  EXPECT_FALSE(view->clickLinkForTesting(*URL::parse("https://late.test/")));
  delegate->held(WKNavigationActionPolicy::Allow);
  MainLoop::runUntilIdle();
  EXPECT_TRUE(view->isLoading());
}

TEST(UIWebViewTest, TypesAndOneFailureCallback) {
  auto view = UIWebView::make();
  auto delegate = std::make_shared<LegacyDelegate>();
  view->setDelegate(delegate);
  view->loadRequest(URLRequest(std::string("https://a.test/")));
  MainLoop::runUntilIdle();
  // The same provisional failure reaches this delegate as "fail -1003", where the modern one logs
  // "provisional -1003".
  view->failProvisionalNavigationForTesting(makeError(kURLErrorDomain, -1003, "no host"));
  view->clickLinkForTesting(*URL::parse("https://b.test/"));
  // A second navigation before the first started replaces it.
  view->navigateForTesting(*URL::parse("https://c.test/"), UIWebViewNavigationType::BackForward);
  MainLoop::runUntilIdle();
  view->finishLoadingForTesting();
  delegate->answer = false;
  EXPECT_FALSE(view->clickLinkForTesting(*URL::parse("custom://x")));
  // The type numbers differ from the modern view's: a load started by the program is 5 here, and
  // going back is 2.
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"decide https://a.test/ 5", "fail -1003",
                                                        "decide https://b.test/ 0", "decide https://c.test/ 2",
                                                        "finish", "decide custom://x 0"}));
}

// The engine has to stay valid until its callback returns, even though the delegate releases the
// view in the middle of it.
TEST(WebEngineTest, AnEngineWhoseOwnerGoesInsideACallbackSurvivesIt) {
  // The delegate drops the last reference to the engine from inside its callback.
  struct Dropper : WKNavigationDelegate {
    std::shared_ptr<WKWebView> owned;
    void didFailProvisionalNavigation(WKWebView&, const ErrorPtr&) override { owned.reset(); }
  };
  auto delegate = std::make_shared<Dropper>();
  delegate->owned = WKWebView::make();
  // A weak pointer can tell whether the view is gone without keeping it alive.
  std::weak_ptr<WKWebView> weak = delegate->owned;
  delegate->owned->setNavigationDelegate(delegate);
  // This load fails without help from the test hooks, while the queue runs. Nothing but the
  // failure callback resets owned, so the expired pointer below also proves that the callback
  // came.
  delegate->owned->load(URLRequest(std::string("ftp://old.test/")));
  MainLoop::runUntilIdle();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace platform

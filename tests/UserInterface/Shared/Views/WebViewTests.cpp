// The kit's web view over both engines: the version test, the navigation-type map, decisions,
// failure forwarding, file loads and the layout of its one engine.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UserInterface/Shared/Views/WebView.h"
#include "platform/dispatch/DispatchQueue.h"
#include "support/TestEnvironment.h"

namespace velantrix {
namespace {

using platform::OperatingSystemVersion;
using platform::UIWebViewNavigationType;
using platform::URL;
using platform::URLRequest;
using platform::WKNavigationType;

// Test double that logs each callback in call order and answers decisions from one flag. Failures
// and later failures go to separate lists, so a test can tell which of the two callbacks the view
// chose for an error.
struct RecordingDelegate : WebViewDelegate {
  struct Decision {
    // A plain pointer, compared with view.get() for identity and not followed. It does not keep
    // the view alive, so an entry can outlast its view.
    WebView* view;
    std::string url;
    WebViewNavigationType type;
  };
  std::vector<Decision> decisions;
  std::vector<std::pair<WebView*, platform::ErrorPtr>> failures;
  // Read afresh at each decision, so a test can refuse one click and allow the next on the same
  // view.
  bool answer = true;

  bool shouldStartLoadWith(WebView& view, const URLRequest& request, WebViewNavigationType type) override {
    // Logged before the answer is returned, so a refused navigation counts in decisions just like
    // an allowed one.
    decisions.push_back({&view, request.url, type});
    return answer;
  }
  void didFailLoadWithError(WebView& view, const platform::ErrorPtr& error) override {
    failures.emplace_back(&view, error);
  }
  void didFailLaterNavigation(WebView& view, const platform::ErrorPtr& error) override {
    laterFailures.emplace_back(&view, error);
  }
  std::vector<std::pair<WebView*, platform::ErrorPtr>> laterFailures;
};

// The system version is process-wide state that decides which engine a new view gets. Tests set it
// through makeOn() and share one delegate between their views, so loops over several cases clear
// its lists first.
class WebViewTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Drains the queue first, so that work a test left behind still runs under the version it
    // chose. The override is lifted afterwards, or the next test would inherit it.
    platform::MainLoop::runUntilIdle();
    platform::WebPlatform::setSystemVersion(std::nullopt);
  }
  std::shared_ptr<WebView> makeOn(const char* version) {
    // Must come before make(), which picks the engine. The override stays in force after this
    // returns, so later views use it too until another call changes it.
    platform::WebPlatform::setSystemVersion(OperatingSystemVersion::parse(version));
    auto view = WebView::make();
    view->setDelegate(delegate);
    return view;
  }
  // Gives the tests one handle for both engines. It relies on exactly one accessor being non-null,
  // and the reference it returns is good for as long as the view keeps its engine.
  platform::WebEngineView& engineOf(WebView& view) {
    if (view.wkWebView()) return *view.wkWebView();
    return *view.uiWebView();
  }

  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(WebViewTest, TheSystemVersionSelectsOneEngine) {
  // The rows aim at wrong ways to compare versions: as text, "10.3" would sort below "9", and
  // rounding would lift "8.99" to 9. A string with a suffix after its numbers, or a bare "0", has
  // to land on the legacy side.
  struct Case {
    const char* version;
    bool modern;
  } cases[] = {{"9.0.0", true}, {"9.0", true},   {"9", true},      {"10.3", true},  {"9.0.1", true},
               {"8.4.1", false}, {"8.99", false}, {"8.0", false}, {"0", false},    {"6.1.0-18-amd64", false}};
  for (const auto& c : cases) {
    auto view = makeOn(c.version);
    // Asks the rule directly with the parsed version. The next two checks look at what make()
    // really built under the same version, so rule and construction cannot drift apart unnoticed.
    EXPECT_EQ(WebView::selectsModernEngine(OperatingSystemVersion::parse(c.version)), c.modern) << c.version;
    EXPECT_EQ(static_cast<bool>(view->wkWebView()), c.modern) << c.version;
    EXPECT_EQ(static_cast<bool>(view->uiWebView()), !c.modern) << c.version;
    // Loads keep to the same engine.
    view->loadHTMLString("<p>", std::nullopt);
    EXPECT_EQ(static_cast<bool>(view->wkWebView()), c.modern) << c.version;
    EXPECT_EQ(static_cast<bool>(view->uiWebView()), !c.modern) << c.version;
  }
  // Unset, the platform's own version selects the modern engine.
  platform::WebPlatform::setSystemVersion(std::nullopt);
  EXPECT_TRUE(WebView::make()->wkWebView());
}

TEST_F(WebViewTest, OneEngineSubviewPinnedByFourEdgeConstraints) {
  for (const char* version : {"9.0", "8.4"}) {
    auto view = makeOn(version);
    // Fatal on purpose, since the next line indexes the list. In a loop it ends the whole test, so
    // the versions after it are not tried.
    ASSERT_EQ(view->subviews().size(), 1u) << version;
    auto engine = view->subviews()[0];
    // With this flag on, the platform would add constraints derived from the engine's frame, and
    // those would compete with the four edge constraints.
    EXPECT_FALSE(engine->translatesAutoresizingMaskIntoConstraints());
    ASSERT_EQ(view->constraints().size(), 4u);
    std::vector<platform::LayoutAttribute> edges;
    for (const auto& c : view->constraints()) {
      // The constraints refer to their items weakly, so each is locked before it is compared.
      // Engine first, view second, the same attribute on both, multiplier 1 and constant 0
      // together mean that each engine edge equals the same edge of the view.
      EXPECT_EQ(c->firstItem.lock(), engine);
      EXPECT_EQ(c->secondItem.lock(), view);
      EXPECT_EQ(c->firstAttribute, c->secondAttribute);
      EXPECT_EQ(c->multiplier, 1);
      EXPECT_EQ(c->constant, 0);
      edges.push_back(c->firstAttribute);
    }
    using A = platform::LayoutAttribute;
    // Vector equality depends on order, so adding the same four constraints in another order fails
    // here as well.
    EXPECT_EQ(edges, (std::vector<A>{A::Top, A::Bottom, A::Leading, A::Trailing}));
    // The offset origin shows that the engine is laid out in the view's own coordinates: (10, 20,
    // 300, 500) outside becomes (0, 0, 300, 500) inside. The frames are read after
    // layoutIfNeeded(), which applies the constraints.
    view->setFrame(platform::Rect(10, 20, 300, 500));
    view->layoutIfNeeded();
    EXPECT_EQ(engine->frame(), platform::Rect(0, 0, 300, 500)) << version;
    EXPECT_EQ(engine->subviews().at(0)->frame(), platform::Rect(0, 0, 300, 500)) << version;  // its scroll view
  }
}

TEST_F(WebViewTest, EnginesAsTheKitSeesThem) {
  auto modern = makeOn("9.0");
  auto& wk = *modern->wkWebView();
  // Non-opaque with clear colours on both the view and its scroll view lets whatever lies behind
  // the page show through.
  EXPECT_FALSE(wk.isOpaque());
  EXPECT_EQ(wk.backgroundColor(), platform::Color::clear());
  EXPECT_EQ(wk.scrollView()->backgroundColor(), platform::Color::clear());
  EXPECT_FALSE(wk.scrollView()->isScrollEnabled());
  // This is the engine's own delegate, not the kit's: the engine reports decisions and failures
  // through it, so without one the view would have nothing to pass on.
  EXPECT_TRUE(wk.navigationDelegate());

  auto legacy = makeOn("8.4");
  auto& ui = *legacy->uiWebView();
  EXPECT_TRUE(ui.isOpaque());  // left as the platform made it
  EXPECT_EQ(ui.backgroundColor(), platform::Color::clear());
  // No colour is set at all here, which differs from the modern scroll view, where the colour is
  // set and is clear.
  EXPECT_FALSE(ui.scrollView()->backgroundColor());
  EXPECT_FALSE(ui.scrollView()->isScrollEnabled());
  EXPECT_TRUE(ui.delegate());
}

// Uses TEST rather than the fixture because the maps are static functions and need neither a view
// nor a system version.
TEST(WebViewNavigationTypeTest, MapsAndRawValues) {
  struct Case {
    WKNavigationType modern;
    UIWebViewNavigationType legacy;
    WebViewNavigationType kit;
    int raw;
  } cases[] = {
      {WKNavigationType::LinkActivated, UIWebViewNavigationType::LinkClicked, WebViewNavigationType::LinkClicked, 0},
      {WKNavigationType::FormSubmitted, UIWebViewNavigationType::FormSubmitted, WebViewNavigationType::FormSubmitted, 1},
      {WKNavigationType::BackForward, UIWebViewNavigationType::BackForward, WebViewNavigationType::BackForward, 2},
      {WKNavigationType::Reload, UIWebViewNavigationType::Reload, WebViewNavigationType::Reload, 3},
      {WKNavigationType::FormResubmitted, UIWebViewNavigationType::FormResubmitted, WebViewNavigationType::FormResubmitted, 4},
      {WKNavigationType::Other, UIWebViewNavigationType::Other, WebViewNavigationType::Other, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebView::navigationType(c.modern), c.kit) << c.raw;
    EXPECT_EQ(WebView::navigationType(c.legacy), c.kit) << c.raw;
    EXPECT_EQ(rawValue(c.kit), c.raw);
    // Goes back from the number to the type, so each raw value from 0 to 5 has to survive the
    // round trip.
    EXPECT_EQ(webViewNavigationTypeFromRawValue(c.raw), c.kit);
    EXPECT_EQ(std::hash<WebViewNavigationType>()(c.kit), static_cast<std::size_t>(c.raw));
  }
  // Shows why the modern type needs a map and not a cast: its Other is -1, while the kit's Other
  // is 5.
  EXPECT_EQ(static_cast<int>(WKNavigationType::Other), -1);
  // -1 is the modern engine's Other and must not be taken for a kit value, and 6 is the first
  // number past the kit's last one.
  for (int raw : {-1, 6, 100, -100}) EXPECT_EQ(webViewNavigationTypeFromRawValue(raw), std::nullopt) << raw;
}

TEST_F(WebViewTest, TheDelegateDecidesEveryNavigationOnBothEngines) {
  for (const char* version : {"9.0", "8.4"}) {
    delegate->decisions.clear();
    auto view = makeOn(version);
    auto& engine = engineOf(*view);
    view->loadHTMLString("<a href='closead://x'>", std::nullopt);
    platform::MainLoop::runUntilIdle();
    // Loading the page may have asked the delegate too. Clearing again makes the count below start
    // at the first click.
    delegate->decisions.clear();
    delegate->answer = false;
    EXPECT_FALSE(engine.clickLinkForTesting(*URL::parse("closead://x"))) << version;
    platform::MainLoop::runUntilIdle();
    // The HTML was loaded without a base URL, so the page's address is about:blank, and the
    // refused click must leave it there.
    EXPECT_EQ(engine.currentURL(), "about:blank") << version;  // the page stays where it was
    EXPECT_FALSE(engine.isLoading());
    delegate->answer = true;
    EXPECT_TRUE(engine.clickLinkForTesting(*URL::parse("https://x.test/"))) << version;
    // navigateForTesting takes each engine's own navigation type, so this step cannot go through
    // the shared engine reference.
    if (view->wkWebView())
      view->wkWebView()->navigateForTesting(*URL::parse("https://o.test/"), WKNavigationType::Other);
    else
      view->uiWebView()->navigateForTesting(*URL::parse("https://o.test/"), UIWebViewNavigationType::Other);
    // Three entries: the refused link, the allowed link and the navigation of type Other. The
    // check is fatal because the lines below index up to 2.
    ASSERT_EQ(delegate->decisions.size(), 3u) << version;
    EXPECT_EQ(delegate->decisions[0].view, view.get());
    EXPECT_EQ(delegate->decisions[0].url, "closead://x");
    EXPECT_EQ(delegate->decisions[0].type, WebViewNavigationType::LinkClicked);
    EXPECT_EQ(delegate->decisions[2].type, WebViewNavigationType::Other) << version;
    platform::MainLoop::runUntilIdle();
    EXPECT_TRUE(engine.isLoading()) << version;  // the allowed page went ahead
  }
}

TEST_F(WebViewTest, WithoutADelegateEverythingLoadsAndFailuresAreDropped) {
  for (const char* version : {"9.0", "8.4"}) {
    auto view = makeOn(version);
    // Drops the fixture's reference after the view was given the delegate. From here on nobody is
    // left to refuse a navigation or to hear of a failure.
    delegate.reset();  // the owner went first
    auto& engine = engineOf(*view);
    EXPECT_TRUE(engine.clickLinkForTesting(*URL::parse("custom-scheme://anything"))) << version;
    EXPECT_TRUE(engine.clickLinkForTesting(*URL::parse("https://x.test/"))) << version;
    // Gets the allowed navigation under way, so that there is one to fail. The true result on the
    // next line says that the engine did fail it.
    platform::MainLoop::runUntilIdle();
    EXPECT_TRUE(engine.failNavigationForTesting(platform::makeError("Test", 1, "x")));
    // The next round's makeOn() hands this member to its view, so it has to be filled again.
    delegate = std::make_shared<RecordingDelegate>();
  }
}

TEST_F(WebViewTest, FailuresBeforeAndAfterThePageStartsReachTheDelegateButCancellationsDoNot) {
  struct Case {
    // Chooses the call that fails the load: true fails it before the page has started, false
    // after.
    bool provisional;
    long code;
    bool told;
  } cases[] = {
      {true, platform::urlerror::kCannotConnectToHost, true},  // the page never started
      {true, platform::urlerror::kCancelled, false},           // a newer navigation replaced it
      {false, platform::urlerror::kNetworkConnectionLost, true},
  };
  for (const char* version : {"9.0", "8.4"}) {
    for (const auto& c : cases) {
      delegate->failures.clear();
      auto view = makeOn(version);
      auto& engine = engineOf(*view);
      view->loadRequest(URLRequest(std::string("https://page.test/")));
      platform::MainLoop::runUntilIdle();
      auto error = platform::makeError(platform::kURLErrorDomain, c.code, "x");
      EXPECT_TRUE(c.provisional ? engine.failProvisionalNavigationForTesting(error)
                                : engine.failNavigationForTesting(error));
      if (!c.told) {
        EXPECT_TRUE(delegate->failures.empty()) << version << " " << c.code;
        continue;
      }
      ASSERT_EQ(delegate->failures.size(), 1u) << version << " " << c.code;
      EXPECT_EQ(delegate->failures[0].first, view.get());
      EXPECT_EQ(delegate->failures[0].second, error);  // unchanged
    }
  }
  // The same code in another domain is a failure like any other.
  delegate->failures.clear();
  auto view = makeOn("9.0");
  view->loadRequest(URLRequest(std::string("https://page.test/")));
  platform::MainLoop::runUntilIdle();
  view->wkWebView()->failProvisionalNavigationForTesting(platform::makeError("Other", platform::urlerror::kCancelled, "x"));
  EXPECT_EQ(delegate->failures.size(), 1u);
}

// A navigation that never starts leaves the page on show (or on its way) as it was, and the
// owner hears nothing of it as the page failing; a page that took the place of the one on show
// and broke off is told. The legacy engine, which tells failures before and after a page started
// alike, tells the owner of those that leave its finished page on show as later ones, but for a
// link to a scheme it cannot show.
TEST_F(WebViewTest, OnlyFailuresThatCostThePageReachTheDelegate) {
  // Each error is made once and shared by all cases, so the delegate's copy can be compared with
  // the very one that was passed in.
  const auto offline = platform::makeError(platform::kURLErrorDomain, -1009, "offline");
  const auto lost = platform::makeError(platform::kURLErrorDomain, -1005, "lost");
  enum class Page { OnShow, OnItsWay };
  enum class Then { LinkToAnotherApp, LinkOffline, LinkBreaksOff };
  struct Case {
    Page page;
    Then then;
    // Holds for both engines and counts didFailLoadWithError. The next column counts
    // didFailLaterNavigation and applies to the legacy engine alone.
    bool told;
    bool toldLaterOnLegacy;
  } cases[] = {
      {Page::OnShow, Then::LinkToAnotherApp, false, false}, {Page::OnShow, Then::LinkOffline, false, true},
      {Page::OnShow, Then::LinkBreaksOff, true, false},     {Page::OnItsWay, Then::LinkToAnotherApp, false, false},
  };
  for (const char* version : {"9.0", "8.4"}) {
    // Builds a string because comparing two const char* with == would compare addresses, not text.
    const bool legacy = std::string(version) == "8.4";
    for (const auto& c : cases) {
      // The two enums appear as numbers in the trace: "8.4 0 1" is the legacy engine with a page
      // on show and a link that fails offline.
      SCOPED_TRACE(std::string(version) + " " + std::to_string(static_cast<int>(c.page)) + " " +
                   std::to_string(static_cast<int>(c.then)));
      delegate->failures.clear();
      delegate->laterFailures.clear();
      auto view = makeOn(version);
      auto& engine = engineOf(*view);
      // The HTML string finishes loading in the drain below and is then on show. The request stays
      // pending, which gives the page that is still on its way.
      if (c.page == Page::OnShow) {
        view->loadHTMLString("<a href='mailto:x@example.com'>", std::nullopt);
      } else {
        view->loadRequest(URLRequest(std::string("https://page.test/")));
      }
      platform::MainLoop::runUntilIdle();
      switch (c.then) {
        case Then::LinkToAnotherApp:
          // The click itself is allowed, because the delegate answers true. What happens to a
          // scheme the engine cannot show comes out when the queue runs.
          EXPECT_TRUE(engine.clickLinkForTesting(*URL::parse("mailto:x@example.com")));
          platform::MainLoop::runUntilIdle();
          break;
        case Then::LinkOffline:
          EXPECT_TRUE(engine.clickLinkForTesting(*URL::parse("https://other.test/")));
          platform::MainLoop::runUntilIdle();
          EXPECT_TRUE(engine.failProvisionalNavigationForTesting(offline));
          break;
        case Then::LinkBreaksOff:
          EXPECT_TRUE(engine.clickLinkForTesting(*URL::parse("https://other.test/")));
          platform::MainLoop::runUntilIdle();
          // Fails after the new page has started and so replaced the one on show, which is why
          // this case is told as a real failure. The offline case above fails earlier, while the
          // old page is still there.
          EXPECT_TRUE(engine.failNavigationForTesting(lost));
          break;
      }
      EXPECT_EQ(delegate->failures.size(), c.told ? 1u : 0u);
      // For LinkOffline, 8.4 gives no failure and one later failure, and 9.0 gives neither. For
      // LinkBreaksOff, both engines give one failure and no later one.
      ASSERT_EQ(delegate->laterFailures.size(), legacy && c.toldLaterOnLegacy ? 1u : 0u);
      if (!delegate->laterFailures.empty()) {
        EXPECT_EQ(delegate->laterFailures[0].first, view.get());
        EXPECT_EQ(delegate->laterFailures[0].second, offline);  // unchanged
      }
      // Expected in every case, even after LinkBreaksOff, where the page that replaced the first
      // one started and then failed.
      EXPECT_TRUE(view->hasPage());
      if (c.page == Page::OnItsWay) {
        // A link meant for another app must not cancel the load that was already pending.
        EXPECT_TRUE(engine.isLoading());
      }
    }
  }
}

TEST_F(WebViewTest, ANewerNavigationCancelsThePendingPageSilently) {
  for (const char* version : {"9.0", "8.4"}) {
    delegate->failures.clear();
    auto view = makeOn(version);
    view->loadRequest(URLRequest(std::string("https://page.test/")));
    platform::MainLoop::runUntilIdle();
    // Replaces the first request while it is still pending. The engine cancels that one, and the
    // view must keep the cancellation to itself while the second goes on loading.
    view->loadRequest(URLRequest(std::string("https://page.test/2")));
    platform::MainLoop::runUntilIdle();
    EXPECT_TRUE(delegate->failures.empty()) << version;
    EXPECT_TRUE(engineOf(*view).isLoading()) << version;
  }
}

TEST_F(WebViewTest, LoadingAFileOnEachEngine) {
  std::string folder = testsupport::makeTempDir("card");
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before a view loads it.
  std::ofstream(folder + "/index.html") << "<html>card</html>";
  URL page = URL::fileURL(folder + "/index.html"), access = URL::fileURL(folder + "/");
  URL missing = URL::fileURL(folder + "/none.html");

  auto modern = makeOn("9.0");
  EXPECT_EQ(modern->loadFileURL(page, access), nullptr);
  platform::MainLoop::runUntilIdle();
  EXPECT_TRUE(modern->hasPage());
  EXPECT_EQ(modern->loadFileURL(missing, access), nullptr);  // no error here...
  platform::MainLoop::runUntilIdle();
  // ...and none later: the page before it is still on show.
  EXPECT_TRUE(delegate->failures.empty());
  // Same missing file, but in a view that has shown nothing yet, so there is no earlier page to
  // fall back on and the failure has to be told.
  auto fresh = makeOn("9.0");
  EXPECT_EQ(fresh->loadFileURL(missing, access), nullptr);
  platform::MainLoop::runUntilIdle();
  // A view left with no page at all hears of it, before the page starts.
  ASSERT_EQ(delegate->failures.size(), 1u);
  EXPECT_EQ(delegate->failures[0].second->code(), platform::urlerror::kFileDoesNotExist);
  EXPECT_FALSE(fresh->hasPage());
  delegate->failures.clear();
  // Both calls count, the one for the missing file included, since the modern view hands the URL
  // to the engine without checking it first.
  ASSERT_EQ(modern->wkWebView()->loads().size(), 2u);
  EXPECT_EQ(modern->wkWebView()->loads()[0].kind, platform::WebLoad::Kind::FileURL);
  EXPECT_EQ(modern->wkWebView()->loads()[0].readAccessURL, access.absoluteString());

  auto legacy = makeOn("8.4");
  EXPECT_EQ(legacy->loadFileURL(page, access), nullptr);
  // Here the missing file is reported at once through the return value, since the legacy view
  // passes the engine the file's text and so must read it first.
  auto error = legacy->loadFileURL(missing, access);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), platform::kCocoaErrorDomain);
  ASSERT_EQ(legacy->uiWebView()->loads().size(), 1u);  // nothing loaded for the missing one
  // The file arrives as an HTML string whose base URL is the access folder, not the page's own
  // address.
  EXPECT_EQ(legacy->uiWebView()->loads()[0],
            (platform::WebLoad{platform::WebLoad::Kind::HTMLString, access.absoluteString(), std::nullopt,
                               "<html>card</html>"}));
  platform::MainLoop::runUntilIdle();
  // The page's base folder bounds what it reads.
  EXPECT_TRUE(legacy->uiWebView()->canPageRead(URL::fileURL(folder + "/img.png")));
  // This path begins with the folder's own text but leaves it through "..", so a plain prefix
  // comparison would wrongly allow it.
  EXPECT_FALSE(legacy->uiWebView()->canPageRead(URL::fileURL(folder + "/../secret")));
}

TEST_F(WebViewTest, AnOwnerThatDropsTheViewInsideItsAnswerIsSafe) {
  struct Dropper : WebViewDelegate {
    std::shared_ptr<WebView> view;
    bool shouldStartLoadWith(WebView&, const URLRequest&, WebViewNavigationType) override {
      // Releases the last strong reference to the view while the view is still waiting for this
      // answer, so the code that asked must not rely on the view's members afterwards.
      view.reset();
      return false;
    }
    void didFailLoadWithError(WebView&, const platform::ErrorPtr&) override { view.reset(); }
  };
  for (const char* version : {"9.0", "8.4"}) {
    platform::WebPlatform::setSystemVersion(OperatingSystemVersion::parse(version));
    auto dropper = std::make_shared<Dropper>();
    dropper->view = WebView::make();
    dropper->view->setDelegate(dropper);
    std::weak_ptr<WebView> weak = dropper->view;
    // The casts give both branches of the conditional one type. Holding the engine strongly keeps
    // it alive through the click, even though the view that owns it goes away in the middle.
    auto engine = dropper->view->wkWebView() ? std::static_pointer_cast<platform::WebEngineView>(dropper->view->wkWebView())
                                             : std::static_pointer_cast<platform::WebEngineView>(dropper->view->uiWebView());
    EXPECT_FALSE(engine->clickLinkForTesting(*URL::parse("closead://")));
    // Expired means that the view really was destroyed during the click and that nothing, the
    // engine included, still holds it.
    EXPECT_TRUE(weak.expired()) << version;
  }
}

}  // namespace
}  // namespace velantrix

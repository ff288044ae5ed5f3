// The navigation model under both headless engines: decisions, the read-access folder, pending
// remote pages and the test hooks that drive them.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "support/TestEnvironment.h"
#include "webkit/WebEngineCore.h"

namespace platform::webkit_detail {
namespace {

namespace fs = std::filesystem;

// Logs callbacks as short strings, so one comparison checks both which events came and their
// order. A failure is logged by its code alone, as "provisional -1102" or "fail -1005". Decisions
// are answered by policy, which allows everything until a test replaces it.
struct RecordingClient : WebEngineCore::Client {
  std::vector<std::string> events;
  std::function<bool(const URLRequest&)> policy = [](const URLRequest&) { return true; };
  // Runs inside the next decision, once, so a test can act while the engine is still waiting for
  // the answer.
  std::function<void()> duringDecision;
  // When set, decide stores its callback in heldAnswer and returns without an answer; the test
  // gives one later by calling heldAnswer. A further held decision overwrites the stored callback.
  bool answerLater = false;
  std::function<void(bool)> heldAnswer;

  void decide(const URLRequest& request, WebNavigationKind kind, bool isMainFrame,
              std::function<void(bool)> decide) override {
    events.push_back("decide " + request.url + (kind == WebNavigationKind::LinkActivated ? " link" : "") +
                     (isMainFrame ? "" : " subframe"));
    // The exchange empties the member before the hook runs, so a decision reached from within the
    // hook does not start it again.
    if (duringDecision) std::exchange(duringDecision, nullptr)();
    if (answerLater) {
      heldAnswer = decide;
      return;
    }
    decide(policy(request));
  }
  void didFail(const ErrorPtr& error, bool provisional) override {
    events.push_back(std::string(provisional ? "provisional " : "fail ") + std::to_string(error->code()));
  }
  void didFinish() override { events.push_back("finish"); }
};

// Sets up a readable folder, a secret file beside it and a link in the folder that points at the
// secret, so that access checks can be tried by path and by link target.
class WebEngineCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::makeTempDir("web");
    folder = root + "/campaign";
    fs::create_directories(folder + "/assets");
    write(folder + "/index.html");
    write(folder + "/assets/a.png");
    write(root + "/secret.txt");
    // The link's own path lies inside the folder while its target lies outside, so a check of the
    // path text alone would let it through.
    fs::create_symlink(root + "/secret.txt", folder + "/link.txt");
    client = std::make_shared<RecordingClient>();
    core = std::make_unique<WebEngineCore>(client);
  }
  static void write(const std::string& path) { std::ofstream(path) << "<html></html>"; }
  std::string file(const std::string& path) { return URL::fileURL(path).absoluteString(); }
  // Runs the queued work, then hands over the events and leaves the list empty, so the next
  // expectation starts from nothing. Events logged before the call, such as a decision made inside
  // navigate, are part of the result.
  std::vector<std::string> drain() {
    MainLoop::runUntilIdle();
    return std::exchange(client->events, {});
  }

  std::string root, folder;
  std::shared_ptr<RecordingClient> client;
  std::unique_ptr<WebEngineCore> core;
};

TEST_F(WebEngineCoreTest, FileInsideTheFolderCommitsAfterTheCallReturns) {
  core->loadFileURL(URL::fileURL(folder + "/index.html"), URL::fileURL(folder + "/"));
  EXPECT_TRUE(client->events.empty());  // nothing inside the call
  // The load is on record as soon as the call returns, before the client has been asked about it.
  EXPECT_EQ(core->loads(), (std::vector<WebLoad>{{WebLoad::Kind::FileURL, file(folder + "/index.html"),
                                                  file(folder) + "/", ""}}));
  EXPECT_EQ(drain(), (std::vector<std::string>{"decide " + file(folder + "/index.html"), "finish"}));
  EXPECT_EQ(core->currentURL(), file(folder + "/index.html"));
  EXPECT_FALSE(core->isLoading());
}

TEST_F(WebEngineCoreTest, FilesOutsideTheFolderOrMissingFailBeforeThePageStarts) {
  // Files outside the access folder end in -1102, while a missing page or a folder given as the
  // page ends in -1100. The last row has a page that exists, with access narrowed to a subfolder
  // that does not contain it.
  struct Case {
    std::string page, access;
    std::string event;
  } cases[] = {
      {root + "/secret.txt", folder, "provisional -1102"},
      {folder + "/../secret.txt", folder, "provisional -1102"},
      {folder + "/link.txt", folder, "provisional -1102"},  // a link out of the folder
      {folder + "/none.html", folder, "provisional -1100"},
      {folder + "/assets", folder, "provisional -1100"},  // a folder is no page
      {folder + "/index.html", folder + "/assets", "provisional -1102"},
  };
  for (const auto& c : cases) {
    core->loadFileURL(URL::fileURL(c.page), URL::fileURL(c.access));
    // Just the last event is compared, so a decision logged ahead of the failure does not matter.
    EXPECT_EQ(drain().back(), c.event) << c.page;
    // One engine serves all the rows, so this also shows that no earlier row committed a page.
    EXPECT_FALSE(core->currentURL()) << c.page;
  }
}

TEST_F(WebEngineCoreTest, TheDelegateMayRefuseAnyLoad) {
  client->policy = [](const URLRequest&) { return false; };
  core->loadHTMLString("<p>", URL::fileURL(folder + "/"));
  // A refused load logs its decision and nothing more: no failure is reported and no page is
  // committed.
  EXPECT_EQ(drain(), (std::vector<std::string>{"decide " + file(folder) + "/"}));
  // With no base URL, the client is asked about about:blank instead.
  core->loadHTMLString("<p>", std::nullopt);
  EXPECT_EQ(drain(), (std::vector<std::string>{"decide about:blank"}));
  // Nothing is drained between this load and the next, so its decision has not run when it is
  // replaced. It leaves no event at all, not even a cancellation.
  core->loadFileURL(URL::fileURL(folder + "/index.html"), URL::fileURL(folder));
  core->loadRequest(URLRequest(std::string("https://ads.test/")));  // replaces the file load
  EXPECT_EQ(drain(), (std::vector<std::string>{"decide https://ads.test/"}));
  EXPECT_FALSE(core->currentURL());
  EXPECT_FALSE(core->isLoading());
  EXPECT_EQ(core->loads().size(), 4u);  // every load is recorded, refused or not
}

TEST_F(WebEngineCoreTest, WhatTheCommittedPageMayRead) {
  // A page made from a string takes its base URL as its address, and that folder is what it may
  // read.
  core->loadHTMLString("<p>", URL::fileURL(folder + "/"));
  drain();
  EXPECT_EQ(core->currentURL(), file(folder) + "/");
  // The campaign-other row starts with the same text as the folder but is a sibling of it, so a
  // plain prefix comparison would wrongly accept it. The secret is tried directly, through ".."
  // and through the link.
  struct Case {
    std::string url;
    bool readable;
  } cases[] = {
      {file(folder + "/assets/a.png"), true},   {file(folder + "/index.html"), true},
      {file(root + "/secret.txt"), false},      {"file://" + folder + "/../secret.txt", false},
      {file(folder + "/link.txt"), false},      {file(root + "/campaign-other/x"), false},
      {"https://cdn.test/a.png", true},         {"itms-apps://x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core->canPageRead(*URL::parse(c.url)), c.readable) << c.url;

  // A remote page reads no file at all.
  core->loadRequest(URLRequest(std::string("https://ads.test/page")));
  drain();
  // The remote page must be committed before the check, since what may be read depends on the page
  // being shown.
  core->finishPendingLoad();
  EXPECT_FALSE(core->canPageRead(URL::fileURL(folder + "/index.html")));
}

// An allowed remote page stays pending until the test finishes or fails it. The test hooks return
// false when there is nothing for them to act on.
TEST_F(WebEngineCoreTest, RemotePagesWaitForTheTest) {
  core->loadRequest(URLRequest(std::string("https://ads.test/a")));
  EXPECT_EQ(drain(), (std::vector<std::string>{"decide https://ads.test/a"}));
  EXPECT_TRUE(core->isLoading());
  EXPECT_TRUE(core->finishPendingLoad());
  EXPECT_EQ(drain(), (std::vector<std::string>{"finish"}));
  EXPECT_EQ(core->currentURL(), "https://ads.test/a");
  EXPECT_FALSE(core->finishPendingLoad());

  core->loadRequest(URLRequest(std::string("https://ads.test/b")));
  drain();
  EXPECT_TRUE(core->failProvisionalNavigation(makeError(kURLErrorDomain, -1003, "no host")));
  EXPECT_EQ(drain(), (std::vector<std::string>{"provisional -1003"}));
  // The failure above used up the pending load, so a second one finds none and logs nothing.
  EXPECT_FALSE(core->failProvisionalNavigation(makeError(kURLErrorDomain, -1, "x")));
  EXPECT_TRUE(core->failNavigation(makeError(kURLErrorDomain, -1005, "lost")));  // the page still shown
  EXPECT_EQ(drain(), (std::vector<std::string>{"fail -1005"}));

  // A new load cancels the pending one.
  core->loadRequest(URLRequest(std::string("https://ads.test/c")));
  drain();
  core->loadRequest(URLRequest(std::string("https://ads.test/d")));
  // The old page is cancelled after the new one has been decided, so -999 comes second.
  EXPECT_EQ(drain(), (std::vector<std::string>{"decide https://ads.test/d", "provisional -999"}));
}

TEST_F(WebEngineCoreTest, LinksAreDecidedInTheCallAndLoadAfterIt) {
  core->loadFileURL(URL::fileURL(folder + "/index.html"), URL::fileURL(folder));
  drain();
  // rfind with position 0 can match at the start alone, so this refuses URLs that begin with
  // closead and allows the rest.
  client->policy = [](const URLRequest& r) { return r.url.rfind("closead", 0) != 0; };
  // The delegate loads from inside its decision: the load waits for the main queue.
  client->duringDecision = [this] { core->loadRequest(URLRequest(std::string("https://track.test/c"))); };
  EXPECT_FALSE(core->navigate(*URL::parse("closead://x"), WebNavigationKind::LinkActivated, true));
  // The events are read without draining, to show that the link was decided inside the call. That
  // is why the same decision appears again in the drain below.
  EXPECT_EQ(client->events, (std::vector<std::string>{"decide closead://x link"}));
  EXPECT_EQ(core->currentURL(), file(folder + "/index.html"));
  EXPECT_EQ(drain(), (std::vector<std::string>{"decide closead://x link", "decide https://track.test/c"}));

  // Allowed links: a file of the folder, a custom scheme the engine cannot show, a subframe.
  EXPECT_TRUE(core->failProvisionalNavigation(makeError(kURLErrorDomain, -999, "x")));
  drain();
  core->loadFileURL(URL::fileURL(folder + "/index.html"), URL::fileURL(folder));
  drain();
  EXPECT_TRUE(core->navigate(URL::fileURL(folder + "/assets/a.png"), WebNavigationKind::LinkActivated, true));
  EXPECT_EQ(drain().back(), "finish");
  // The true result says that the client allowed the link, not that it can load. The folder check
  // comes afterwards and ends in -1102.
  EXPECT_TRUE(core->navigate(URL::fileURL(root + "/secret.txt"), WebNavigationKind::LinkActivated, true));
  EXPECT_EQ(drain().back(), "provisional -1102");
  EXPECT_TRUE(core->navigate(*URL::parse("itms-apps://app/1"), WebNavigationKind::Other, true));
  EXPECT_EQ(drain().back(), "provisional -1002");
  // A subframe navigation is put to the client but starts no load here: no finish follows and the
  // engine is not loading.
  EXPECT_TRUE(core->navigate(*URL::parse("https://frame.test/"), WebNavigationKind::Other, false));
  EXPECT_EQ(drain(), (std::vector<std::string>{"decide https://frame.test/ subframe"}));
  EXPECT_FALSE(core->isLoading());
}

// Covers four moments at which the client can ask for another page: a link answered at once, a
// link answered later, a redirect and a load. In each the client allows the first navigation, yet
// the page it asked for meanwhile must win.
TEST_F(WebEngineCoreTest, ALoadAskedForWhileANavigationIsDecidedGoesInsteadOfIt) {
  enum class Decided { Link, LateLink, Redirect, Load };
  for (Decided decided : {Decided::Link, Decided::LateLink, Decided::Redirect, Decided::Load}) {
    SCOPED_TRACE(static_cast<int>(decided));
    // A new client and engine for each case, so that no pending load or event carries over from
    // the case before.
    client = std::make_shared<RecordingClient>();
    core = std::make_unique<WebEngineCore>(client);
    core->loadFileURL(URL::fileURL(folder + "/index.html"), URL::fileURL(folder));
    drain();
    // A redirect needs a pending remote page to act on, so one is started first.
    if (decided == Decided::Redirect) {
      core->loadRequest(URLRequest(std::string("https://first.test/")));
      drain();
    }
    // The delegate allows, and asks for the tracking page while deciding.
    client->duringDecision = [this] { core->loadRequest(URLRequest(std::string("https://track.test/c"))); };
    client->answerLater = decided == Decided::LateLink;
    switch (decided) {
      case Decided::Link:
      case Decided::LateLink:
        core->navigate(*URL::parse("reportclick://"), WebNavigationKind::LinkActivated, true);
        // The tracking page was asked for before this answer arrives, so the late permission must
        // not put the link back in its place.
        if (decided == Decided::LateLink) client->heldAnswer(true);
        break;
      case Decided::Redirect:
        EXPECT_TRUE(core->redirect(*URL::parse("https://second.test/")));
        break;
      case Decided::Load:
        core->loadRequest(URLRequest(std::string("https://page.test/")));
        MainLoop::runUntilIdle();  // the page's decision runs, and the tracking page is asked for
        break;
    }
    // Switched off before draining, or the tracking page's own decision would be held as well and
    // never answered.
    client->answerLater = false;
    const auto seen = drain();
    ASSERT_FALSE(seen.empty());
    // In the redirect case first.test was already pending, so its cancellation is logged after the
    // new decision. The other cases had no pending page to cancel.
    EXPECT_EQ(seen.back(), decided == Decided::Redirect ? "provisional -999" : "decide https://track.test/c");
    // What the view shows: the card until the tracking page comes, which is now on its way.
    EXPECT_EQ(core->currentURL(), file(folder + "/index.html"));
    EXPECT_TRUE(core->isLoading());
    EXPECT_TRUE(core->finishPendingLoad());
    EXPECT_EQ(core->currentURL(), "https://track.test/c");
    // An unshowable scheme such as reportclick ends in -1002 once it goes ahead, so its absence
    // shows that the link was dropped.
    for (const auto& event : seen) EXPECT_EQ(event.find("-1002"), std::string::npos) << event;
  }
}

TEST_F(WebEngineCoreTest, ANavigationTheEngineCannotShowLeavesThePagesAsTheyWere) {
  core->loadFileURL(URL::fileURL(folder + "/index.html"), URL::fileURL(folder));
  drain();
  for (const char* link : {"mailto:someone@example.com", "tel:+15550100", "itms-apps://itunes.example/app/id1"}) {
    SCOPED_TRACE(link);
    EXPECT_TRUE(core->navigate(*URL::parse(link), WebNavigationKind::LinkActivated, true));
    EXPECT_EQ(drain().back(), "provisional -1002");
    EXPECT_EQ(core->currentURL(), file(folder + "/index.html"));
  }
  // Nor does it cancel a page on its way.
  core->loadRequest(URLRequest(std::string("https://ads.test/next")));
  drain();
  // Unlike a new remote load, this logs no -999: the pending page stays and can still be finished.
  EXPECT_TRUE(core->navigate(*URL::parse("sms:+15550100"), WebNavigationKind::LinkActivated, true));
  EXPECT_EQ(drain(), (std::vector<std::string>{"decide sms:+15550100 link", "provisional -1002"}));
  EXPECT_TRUE(core->isLoading());
  EXPECT_TRUE(core->finishPendingLoad());
  EXPECT_EQ(core->currentURL(), "https://ads.test/next");
}

TEST_F(WebEngineCoreTest, ALateAnswerStillCountsOnce) {
  client->answerLater = true;
  // False here means that no answer had come by the time the call returned; the link can still
  // load later.
  EXPECT_FALSE(core->navigate(*URL::parse("https://a.test/"), WebNavigationKind::LinkActivated, true));
  // A copy of the callback, so that the same decision can be answered twice.
  auto answer = client->heldAnswer;
  answer(true);
  answer(false);  // a second answer changes nothing
  drain();
  EXPECT_TRUE(core->isLoading());
}

TEST_F(WebEngineCoreTest, RedirectsAskTheDelegate) {
  EXPECT_FALSE(core->redirect(*URL::parse("https://b.test/")));  // nothing pending
  core->loadRequest(URLRequest(std::string("https://a.test/")));
  drain();
  EXPECT_TRUE(core->redirect(*URL::parse("https://b.test/")));
  core->finishPendingLoad();
  EXPECT_EQ(core->currentURL(), "https://b.test/");
  drain();

  core->loadRequest(URLRequest(std::string("https://a.test/")));
  drain();
  client->policy = [](const URLRequest& r) { return r.url.rfind("itms-appss", 0) != 0; };
  EXPECT_FALSE(core->redirect(*URL::parse("itms-appss://store/1")));
  // A refused redirect ends the pending load and reports 102, whereas a refused first load reports
  // no failure.
  EXPECT_EQ(drain(), (std::vector<std::string>{"decide itms-appss://store/1", "provisional 102"}));
  EXPECT_FALSE(core->isLoading());
}

TEST_F(WebEngineCoreTest, WithoutItsClientTheEngineAllowsAndReportsNothing) {
  // Drops the fixture's reference, leaving the engine to decide with no client to ask.
  client.reset();
  core->loadFileURL(URL::fileURL(folder + "/index.html"), URL::fileURL(folder));
  MainLoop::runUntilIdle();
  EXPECT_EQ(core->currentURL(), file(folder + "/index.html"));
  EXPECT_TRUE(core->navigate(*URL::parse("custom://x"), WebNavigationKind::LinkActivated, true));
  MainLoop::runUntilIdle();
  // An engine destroyed with work queued does nothing when it runs.
  auto other = std::make_shared<RecordingClient>();
  // The second client outlives its engine, so an event sent by work still in the queue would show
  // up in its list.
  auto doomed = std::make_unique<WebEngineCore>(other);
  doomed->loadRequest(URLRequest(std::string("https://a.test/")));
  doomed.reset();
  MainLoop::runUntilIdle();
  EXPECT_TRUE(other->events.empty());
}

}  // namespace
}  // namespace platform::webkit_detail

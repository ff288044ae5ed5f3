// The native-ad views on their own (kit not configured, so nothing is sent): the rating stars,
// the media view's states, playback and lifetime, remote images, and the native-ad view's binding.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Model/NativeAdAccess.h"
#include "UserInterface/Shared/Views/RemoteImage.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/TextFile.h"
#include "platform/media/Player.h"
#include "platform/network/URLSession.h"
#include "support/CreativeFixtures.h"
#include "support/MP4Files.h"
#include "support/TestEnvironment.h"
#include "support/TestServer.h"
#include "support/UIKitTestSupport.h"
#include "velantrix/VelantrixDelegate.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixMediaView.h"
#include "velantrix/VelantrixNativeAdView.h"
#include "velantrix/VelantrixRatingView.h"

namespace velantrix {
namespace {

using platform::Json;
using testsupport::Answer;

// Builds native ads from JSON, gives their assets local files, binds them to the rating, media and
// native-ad views, and checks what those views draw, play, open and report. The fixtures' root
// view stands for the screen: a view added to it can become visible, start playback and count as
// an impression. Playback tests advance the platform clock so timers tick, then drain the main
// loop so that posted work runs before the checks. The reported flags live on the ad, so a test
// that needs fresh flags makes a new ad. The remote-image tests instead talk to a local server and
// wait in real time.
std::shared_ptr<VelantrixNativeAd> makeAd(Json json, const std::string& placement = "native-1") {
  return NativeAdAccess::makeAd(json, placement);
}

// Copies by iterator range, so zero bytes inside PNG data do not cut it short.
platform::Data toData(const std::string& bytes) { return platform::Data(bytes.begin(), bytes.end()); }

Json asset(const std::string& type, const std::string& url) { return Json{{"type", type}, {"url", url}}; }

// Returns void because ASSERT_NE needs that. A failed open is recorded as a failure but leaves
// only this helper, so the calling test runs on. Binary mode keeps the bytes unchanged, and a file
// already at the path is replaced.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// ---- Rating view ----

class RatingViewTest : public uitest::UIKitTest {};

TEST_F(RatingViewTest, StarsFollowTheRatingTable) {
  auto view = VelantrixRatingView::make();
  ASSERT_EQ(view->starViews().size(), 5u);
  for (const auto& star : view->starViews()) EXPECT_EQ(star->image(), nullptr) << "no star is drawn before a rating";
  auto full = view->fullStarImage(), half = view->halfFullStarImage(), empty = view->emptyStarImage();
  // The images must not be null: a star without an image would otherwise compare equal to a
  // missing one and read as drawn.
  ASSERT_TRUE(full && half && empty);

  // One letter per star, left to right, so a mismatch prints as a readable row.
  struct Case {
    double rating;
    std::string stars;  // F full, H half, E empty
  };
  // 3.5 gives three full stars, a half and an empty one. Fractions are not rounded: 0.2 and even
  // 1e-9 already give a half star, and 4.99 still ends in a half. Out of range input is held to
  // the row: 7 fills all five, while -1 and NaN leave all five empty.
  for (const Case& c : std::vector<Case>{{0, "EEEEE"}, {3.0, "FFFEE"}, {3.5, "FFFHE"}, {0.2, "HEEEE"},
                                         {4.99, "FFFFH"}, {7, "FFFFF"}, {std::nan(""), "EEEEE"},
                                         {-1, "EEEEE"}, {1e-9, "HEEEE"}}) {
    view->setRating(c.rating);
    std::string shown;
    for (const auto& star : view->starViews()) {
      const auto& image = star->image();
      // Compares image pointers, not pixels. A star that shows none of the three images becomes
      // '?', which matches no expected row.
      shown += image == full ? 'F' : image == half ? 'H' : image == empty ? 'E' : '?';
    }
    EXPECT_EQ(shown, c.stars) << "rating " << c.rating;
  }
}

TEST_F(RatingViewTest, ANewImageShowsOnlyAtTheNextRatingAndStarsShareTheRow) {
  auto view = VelantrixRatingView::make({0, 0, 100, 20});
  // A rating of 5 makes each star show the full image, so the first star is enough to tell the old
  // image from the new one.
  view->setRating(5);
  auto mine = platform::Image::fromData(toData(testsupport::pngImage(4, 4)));
  view->setFullStarImage(mine);
  EXPECT_NE(view->starViews()[0]->image(), mine);
  // The value is the same as before on purpose: setting an unchanged rating must still redraw, or
  // a replaced image would not appear.
  view->setRating(5);
  EXPECT_EQ(view->starViews()[0]->image(), mine);

  view->layoutIfNeeded();
  for (int i = 0; i < 5; ++i) {
    // The width of 100 is split evenly among five stars, 20 each and as tall as the view; star 3,
    // for example, starts at x = 60.
    EXPECT_EQ(view->starViews()[i]->frame(), platform::Rect(20.0 * i, 0, 20, 20)) << "star " << i;
  }
}

// ---- Construction ----

class StarCountingRatingView : public VelantrixRatingView {
 public:
  StarCountingRatingView(ConstructionTag tag, platform::Rect frame) : VelantrixRatingView(tag, frame) {}
  static std::shared_ptr<StarCountingRatingView> make(platform::Rect frame) {
    // makeSubclass takes only the frame and supplies the constructor's tag itself, so a subclass
    // is set up in the same way as the base view.
    return makeSubclass<StarCountingRatingView>(frame);
  }
  int redraws = 0;

 protected:
  // Counts the redraw and then hands on to the base, which does the drawing; without that call the
  // star images checked after setRating would stay unset.
  void updateUI(double rating) override {
    ++redraws;
    VelantrixRatingView::updateUI(rating);
  }
};

class SetUpCountingMediaView : public VelantrixMediaView {
 public:
  SetUpCountingMediaView(ConstructionTag tag, platform::Rect frame) : VelantrixMediaView(tag, frame) {}
  static std::shared_ptr<SetUpCountingMediaView> make(platform::Rect frame) {
    return makeSubclass<SetUpCountingMediaView>(frame);
  }
  int setUps = 0;

 protected:
  // A virtual call made inside a base constructor would not reach this override. A count of 1
  // therefore shows that set-up runs once, after the whole object exists.
  void setUp() override {
    ++setUps;
    VelantrixMediaView::setUp();
  }
};

class ViewConstructionTest : public uitest::UIKitTest {};

// A view whose set-up needs its own shared pointer is built only by the ways that set it up.
TEST_F(ViewConstructionTest, TheViewsAreBuiltOnlySetUp) {
  // The extra parentheses keep the comma between the template arguments from being read as a
  // separator of macro arguments.
  EXPECT_FALSE((std::is_constructible_v<VelantrixRatingView, platform::Rect>));
  EXPECT_FALSE(std::is_default_constructible_v<VelantrixRatingView>);
  EXPECT_FALSE((std::is_constructible_v<VelantrixMediaView, platform::Rect>));
  EXPECT_FALSE(std::is_default_constructible_v<VelantrixMediaView>);

  auto rating = StarCountingRatingView::make({0, 0, 100, 20});
  ASSERT_EQ(rating->starViews().size(), 5u);
  // The five stars are the view's only subviews, so set-up neither ran twice nor added anything
  // else.
  EXPECT_EQ(rating->subviews().size(), 5u);
  rating->setRating(2);
  // One redraw after one setRating: building the view does not count as a redraw.
  EXPECT_EQ(rating->redraws, 1);
  EXPECT_EQ(rating->starViews()[1]->image(), rating->fullStarImage());

  auto media = SetUpCountingMediaView::make({0, 0, 320, 180});
  EXPECT_EQ(media->setUps, 1);
  EXPECT_EQ(media->subviews().size(), 3u);
  // The view has to be in the window before the clock moves, because playback depends on its being
  // visible.
  root->view()->addSubview(media);
  const std::string dir = testsupport::makeTempDir("media-subclass");
  testsupport::writeMP4File(dir + "/clip.mp4");
  auto ad = makeAd(Json{{"assets", Json::array({asset("video", "https://cdn.example/v.mp4")})}});
  // Gives the video asset a file on disk, so the player has something to play without fetching the
  // asset's URL.
  NativeAdAccess::setFilePath(*ad->assets()[0], dir + "/clip.mp4");
  media->setNativeAd(ad);
  platform::MainLoop::runUntilIdle();
  platform::Clock::advance(0.1);
  EXPECT_EQ(media->player()->rate(), 1.0f) << "its timer plays it while visible";
  // The sound starts on, so one tap mutes it; this shows that the button's action reaches a
  // subclass as well.
  ASSERT_TRUE(media->muteButton()->tap());
  EXPECT_TRUE(media->player()->isMuted());
}

// ---- Remote images ----

class RemoteImageTest : public uitest::UIKitTest {
 protected:
  // Declared before the server, so it is destroyed after it: members go in reverse order.
  testsupport::ScopedTestCATrust trust;
  testsupport::TestServer server;
  // The two images differ in width, 3 and 5, and the width tells which answer reached a view.
  const std::string png1 = testsupport::pngImage(3, 3);
  const std::string png2 = testsupport::pngImage(5, 5);
};

TEST_F(RemoteImageTest, OnlyTheLatestLoadSetsTheImage) {
  // The first answer is held back for 300 ms, so it is still outstanding when the second load
  // starts.
  server.on("GET", "/a.png", Answer::bytes(png1, "image/png").delayed(std::chrono::milliseconds(300)));
  server.on("GET", "/b.png", Answer::bytes(png2, "image/png"));
  auto view = platform::ImageView::make();
  setImage(*view, platform::URL::parse(server.url("/a.png")));
  // Waits until the first request has reached the server. Otherwise the second load could replace
  // one that was never sent, and no late answer would be tested.
  ASSERT_TRUE(server.waitForHits("/a.png", 1));
  setImage(*view, platform::URL::parse(server.url("/b.png")));
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return view->image() != nullptr; }));
  EXPECT_EQ(view->image()->width(), 5);
  // Whatever the first answer does now, it never replaces the newer image.
  platform::MainLoop::runUntil([] { return false; }, std::chrono::milliseconds(500));
  // The 500 ms wait outlasts the 300 ms delay. The empty sync then lets callbacks already on the
  // delegate queue finish, and the main loop runs whatever they posted; the order matters, since
  // each step feeds the next.
  platform::URLSession::shared()->delegateQueue()->sync([] {});
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(view->image()->width(), 5);
}

TEST_F(RemoteImageTest, BlankingNonImagesAndIndependentViews) {
  server.on("GET", "/a.png", Answer::bytes(png1, "image/png"));
  server.on("GET", "/page", Answer::html("<html>404</html>", 404));
  auto a = platform::ImageView::make();
  auto b = platform::ImageView::make();
  auto c = platform::ImageView::make();
  // This view starts with an image, so that the blanking can be seen.
  c->setImage(platform::Image::fromData(toData(png2)));
  setImage(*a, platform::URL::parse(server.url("/a.png")));
  setImage(*b, platform::URL::parse(server.url("/page")));
  setImage(*c, std::nullopt);
  EXPECT_EQ(c->image(), nullptr) << "a null URL blanks the view at once";
  // The hit shows only that the page was requested. The queue and main loop are drained below
  // before the view is checked, so its answer has had a chance to be handled.
  ASSERT_TRUE(server.waitForHits("/page", 1));
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return a->image() != nullptr; }));
  platform::URLSession::shared()->delegateQueue()->sync([] {});
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(b->image(), nullptr) << "an error page is no image";
}

TEST_F(RemoteImageTest, AReleasedViewIsFreedAndItsLoadDropped) {
  server.on("GET", "/a.png", Answer::bytes(png1, "image/png").delayed(std::chrono::milliseconds(100)));
  std::weak_ptr<platform::ImageView> weak;
  {
    // Inside this block the test holds the only strong reference of its own, so leaving the block
    // frees the view unless the load holds one too.
    auto view = platform::ImageView::make();
    weak = view;
    setImage(*view, platform::URL::parse(server.url("/a.png")));
  }
  EXPECT_TRUE(weak.expired()) << "a load holds its view only weakly";
  // The load is dropped as the view goes, at once and without waiting for the delayed answer.
  EXPECT_EQ(remoteImageLoadCountForTesting(), 0u);
  // 200 ms outlasts the 100 ms delay, so a late answer would arrive now, with its view already
  // freed.
  platform::MainLoop::runUntil([] { return false; }, std::chrono::milliseconds(200));
  platform::URLSession::shared()->delegateQueue()->sync([] {});
  platform::MainLoop::runUntilIdle();
}

// ---- Media view ----

class MediaViewTest : public uitest::UIKitTest {
 protected:
  // The base fixture is set up first. Both files are written anew for each test, and the clip
  // lasts exactly one second, which the looping test relies on for its timing.
  void SetUp() override {
    uitest::UIKitTest::SetUp();
    dir = testsupport::makeTempDir("media-view");
    videoPath = dir + "/clip.mp4";
    testsupport::MP4Shape shape;
    shape.durationSeconds = 1.0;
    testsupport::writeMP4File(videoPath, shape);
    imagePath = dir + "/image.png";
    writeBytes(imagePath, testsupport::pngImage(7, 7));
  }
  // The video is always asset 0, which is why the file path goes there. The optional image comes
  // after it and gets no file.
  std::shared_ptr<VelantrixNativeAd> videoAd(bool withImage = true) {
    Json assets = Json::array({asset("video", "https://cdn.example/v.mp4")});
    if (withImage) assets.push_back(asset("image", "https://cdn.example/i.png"));
    auto ad = makeAd(Json{{"impressionId", "imp-v"}, {"assets", assets}});
    NativeAdAccess::setFilePath(*ad->assets()[0], videoPath);
    return ad;
  }
  // The frame lies within the window, so the view counts as visible at once. The root view holds
  // it too, so a test that wants it freed must remove it from its superview.
  std::shared_ptr<VelantrixMediaView> shownView() {
    auto view = VelantrixMediaView::make({0, 0, 320, 180});
    root->view()->addSubview(view);
    return view;
  }
  std::string dir, videoPath, imagePath;
};

TEST_F(MediaViewTest, AVideoAdShowsThePlayerAndPlaysOnlyWhileVisible) {
  auto view = shownView();
  auto ad = videoAd();
  view->setNativeAd(ad);
  EXPECT_TRUE(view->imageView()->isHidden());
  EXPECT_FALSE(view->playerLayer()->isHidden());
  EXPECT_TRUE(NativeAdAccess::isVideoStartReported(*ad)) << "binding a video marks its start at once";
  ASSERT_TRUE(view->player()->currentItem());
  // A file URL shows that the downloaded file is played rather than the asset's remote address.
  EXPECT_TRUE(view->player()->currentItem()->url().isFileURL());

  platform::MainLoop::runUntilIdle();
  // Playback starts on a timer tick, not on binding, so the clock has to move before the rate is
  // checked.
  platform::Clock::advance(0.1);
  EXPECT_EQ(view->player()->rate(), 1.0f);

  struct Case {
    std::string what;
    std::function<void()> apply, undo;
  };
  // Each row stops a playing video and then restores it, so the next row starts from playback
  // again. The autoplay row pauses by hand: it checks that later ticks do not resume the video,
  // not that the option itself stops it.
  std::vector<Case> cases = {
      {"hidden", [&] { view->setHidden(true); }, [&] { view->setHidden(false); }},
      {"outside the window", [&] { view->setFrame({400, 0, 320, 180}); }, [&] { view->setFrame({0, 0, 320, 180}); }},
      {"out of the window", [&] { view->removeFromSuperview(); }, [&] { root->view()->addSubview(view); }},
      {"autoplay off", [&] { view->options()->setShouldAutoplayVideo(false); view->pause(); },
       [&] { view->options()->setShouldAutoplayVideo(true); }},
  };
  for (const auto& c : cases) {
    c.apply();
    platform::Clock::advance(0.1);
    EXPECT_EQ(view->player()->rate(), 0.0f) << c.what;
    c.undo();
    platform::Clock::advance(0.1);
    EXPECT_EQ(view->player()->rate(), 1.0f) << "back from " << c.what;
  }

  // Partly inside the window counts as visible, judged in window coordinates.
  auto container = platform::View::make({300, 0, 200, 200});
  root->view()->addSubview(container);
  container->addSubview(view);
  // The container starts at x = 300, so the view spans 300 to 620 in the window and only its left
  // part is on screen.
  view->setFrame({0, 0, 320, 180});
  platform::Clock::advance(0.1);
  EXPECT_EQ(view->player()->rate(), 1.0f);
  // Within its container, 200 wide, the view still overlaps from x = 100. Only the sum, 300 + 100
  // = 400, puts it past the window's edge, so a check in the superview's coordinates would wrongly
  // keep it playing.
  view->setFrame({100, 0, 320, 180});  // starts at x = 400 in the window
  platform::Clock::advance(0.1);
  EXPECT_EQ(view->player()->rate(), 0.0f);
}

TEST_F(MediaViewTest, LoopingMarksTheFirstEndOnlyAndRestarts) {
  for (bool loop : {true, false}) {
    auto view = shownView();
    // A new ad for each pass: the end mark stays on the ad, so a shared one would carry the first
    // pass's result into the second.
    auto ad = videoAd(false);
    auto options = VelantrixMediaViewOptions::make();
    options->setShouldLoopVideo(loop);
    view->setOptions(options);
    view->setNativeAd(ad);
    platform::MainLoop::runUntilIdle();
    platform::Clock::advance(0.1);
    // The first 0.1 s starts the one-second clip, and a further 1.05 s carries it past its end.
    platform::Clock::advance(1.05);
    platform::MainLoop::runUntilIdle();
    // The mark is expected to follow the option: set when the video loops, unset when it stops at
    // its end.
    EXPECT_EQ(NativeAdAccess::isVideoEndReported(*ad), loop) << "loop " << loop;
    if (loop) {
      EXPECT_LT(view->player()->currentTime().seconds(), 0.5) << "restarted from zero";
      EXPECT_EQ(view->player()->rate(), 1.0f);
      // Another full clip length passes a second end; a position still below 0.5 shows that it
      // restarted again.
      platform::Clock::advance(1.0);
      platform::MainLoop::runUntilIdle();
      EXPECT_LT(view->player()->currentTime().seconds(), 0.5);
    } else {
      EXPECT_NEAR(view->player()->currentTime().seconds(), 1.0, 1e-6) << "stays at its end";
    }
    // Takes the view off the root, which would otherwise keep it alive and playing during the next
    // pass.
    view->removeFromSuperview();
  }
}

TEST_F(MediaViewTest, AVideoOfNoLengthEndsOnceAndIsNotLooped) {
  testsupport::MP4Shape shape;
  shape.durationSeconds = 0;
  // Replaces the one-second clip from SetUp, and must do so before the ad is bound and the file is
  // loaded.
  testsupport::writeMP4File(videoPath, shape);
  auto view = shownView();
  auto ad = videoAd(false);
  view->setNativeAd(ad);
  platform::MainLoop::runUntilIdle();
  platform::Clock::advance(0.1);  // the first tick plays it: it has played to its end at once
  platform::MainLoop::runUntilIdle();
  EXPECT_TRUE(NativeAdAccess::isVideoEndReported(*ad));
  // The rate is 0 although the video has ended: restarting a clip of no length would end it again
  // at once, without a stop.
  EXPECT_EQ(view->player()->rate(), 0.0f);
  platform::Clock::advance(1.0);  // later ticks leave it at its end
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(view->player()->currentTime().seconds(), 0.0);
}

TEST_F(MediaViewTest, MuteOptionAndTapToggle) {
  auto view = shownView();
  auto options = VelantrixMediaViewOptions::make();
  options->setShouldMuteVideo(true);
  view->setOptions(options);
  view->setNativeAd(videoAd());
  // The mute image gets its place during layout, so the frame can be checked only after this.
  view->layoutIfNeeded();
  EXPECT_TRUE(view->player()->isMuted());
  EXPECT_EQ(view->muteImageView()->displayedImage()->name(), "sound_off_tablet");
  // The 24-point icon starts 29 points in from the right and bottom edges, at (291, 151), which
  // leaves a margin of 5.
  EXPECT_EQ(view->muteImageView()->frame(), platform::Rect(320 - 29, 180 - 29, 24, 24));
  ASSERT_TRUE(view->muteButton()->tap());
  EXPECT_FALSE(view->player()->isMuted());
  EXPECT_EQ(view->muteImageView()->displayedImage()->name(), "sound_on_tablet");
}

TEST_F(MediaViewTest, AssetChoiceFallsBackToTheFirstImage) {
  auto view = shownView();
  // A first video whose URL does not parse: the first image shows, even with a later good video.
  auto ad = makeAd(Json{{"assets", Json::array({asset("video", "not a url"), asset("image", "https://x/i.png"),
                                                asset("video", "https://x/v.mp4")})}});
  // Only the image asset gets a file, and its width of 7 identifies it below.
  NativeAdAccess::setFilePath(*ad->assets()[1], imagePath);
  view->setNativeAd(ad);
  EXPECT_FALSE(view->imageView()->isHidden());
  EXPECT_TRUE(view->playerLayer()->isHidden());
  EXPECT_TRUE(view->muteButton()->isHidden());
  ASSERT_TRUE(view->imageView()->image());
  EXPECT_EQ(view->imageView()->image()->width(), 7);
  EXPECT_FALSE(view->player()->currentItem());
  EXPECT_FALSE(NativeAdAccess::isVideoStartReported(*ad));

  // No usable asset: the player is emptied and the view keeps its look.
  view->setNativeAd(videoAd());
  // A video ad is bound just before, so there is a player item to empty. The text asset offers
  // neither video nor image, and the layers stay as the video left them.
  view->setNativeAd(makeAd(Json{{"assets", Json::array({asset("text", "https://x/t")})}}));
  EXPECT_FALSE(view->player()->currentItem());
  EXPECT_TRUE(view->imageView()->isHidden());
  EXPECT_FALSE(view->playerLayer()->isHidden());
}

TEST_F(MediaViewTest, AReleasedViewStopsItsTimerAndObserver) {
  std::weak_ptr<VelantrixMediaView> weak;
  {
    auto view = shownView();
    weak = view;
    view->setNativeAd(videoAd());
    platform::MainLoop::runUntilIdle();
    platform::Clock::advance(0.2);
    // Drops the root's reference, so the local pointer is the last one the test knows of when the
    // block ends.
    view->removeFromSuperview();
  }
  EXPECT_TRUE(weak.expired()) << "neither the timer nor the observer keeps the view";
  platform::Clock::advance(2.0);  // later ticks and ends find nothing to touch
  platform::MainLoop::runUntilIdle();
}

// ---- Native-ad view ----

class RecordingClickDelegate : public VelantrixDelegate {
 public:
  // Keeps repeats and their order, so tests can count taps as well as see which placement they
  // belong to.
  void didReceiveClick(const std::string& placementID) override { clicks.push_back(placementID); }
  std::vector<std::string> clicks;
};

class NativeAdViewTest : public uitest::UIKitTest {
 protected:
  void SetUp() override {
    uitest::UIKitTest::SetUp();
    dir = testsupport::makeTempDir("native-view");
    // The delegate belongs to the facade, not to a view, so it outlasts a test unless TearDown
    // clears it.
    Velantrix::setDelegate(delegate);
  }
  void TearDown() override {
    Velantrix::setDelegate(nullptr);
    uitest::UIKitTest::TearDown();
  }
  // The width serves as the picture's identity: each test file gets its own, and the checks read
  // it back.
  std::string file(const std::string& name, std::uint32_t width) {
    const std::string path = dir + "/" + name;
    writeBytes(path, testsupport::pngImage(width, width));
    return path;
  }
  std::string dir;
  std::shared_ptr<RecordingClickDelegate> delegate = std::make_shared<RecordingClickDelegate>();
};

TEST_F(NativeAdViewTest, BindingFillsTheConnectedOutlets) {
  auto adView = VelantrixNativeAdView::make({0, 0, 375, 300});
  auto name = platform::Label::make(), developer = platform::Label::make(), description = platform::Label::make(),
       reviews = platform::Label::make();
  auto button = platform::Button::make();
  auto icon = platform::ImageView::make(), image = platform::ImageView::make();
  auto rating = VelantrixRatingView::make();
  auto media = VelantrixMediaView::make();
  for (const std::shared_ptr<platform::View>& v : std::vector<std::shared_ptr<platform::View>>{
           name, developer, description, reviews, button, icon, image, rating, media})
    adView->addSubview(v);
  adView->setAppNameLabel(name);
  adView->setAppDeveloperLabel(developer);
  adView->setAppDescriptionLabel(description);
  adView->setReviewsLabel(reviews);
  adView->setCallToActionButton(button);
  adView->setIconImageView(icon);
  adView->setImageView(image);
  adView->setRatingView(rating);
  adView->setMediaView(media);

  auto ad = makeAd(Json{{"info", {{"appName", "Game"}, {"appDeveloper", "Dev"}, {"appDescription", "Fun"},
                                  {"reviews", -3}, {"rating", 3.5}, {"appIcon", ""}}},
                        {"cta", "Install"},
                        {"assets", Json::array({asset("image", "https://x/1.png"), asset("image", "bad url"),
                                                asset("video", "https://x/v.mp4"), asset("image", "https://x/2.png")})}});
  // The icon's URL is empty, so the picture can come only from this file.
  NativeAdAccess::setAppIconFilePath(*ad, file("icon.png", 9));
  NativeAdAccess::setFilePath(*ad->assets()[0], file("one.png", 2));
  // The asset with the bad URL gets a readable file all the same, so it is its URL that rules it
  // out and not a missing picture. The video holds index 2, which puts the last image at 3.
  NativeAdAccess::setFilePath(*ad->assets()[1], file("bad.png", 3));
  NativeAdAccess::setFilePath(*ad->assets()[3], file("two.png", 4));
  adView->setNativeAd(ad);
  adView->updateUI(ad);

  EXPECT_EQ(name->text(), "Game");
  EXPECT_EQ(developer->text(), "Dev");
  EXPECT_EQ(description->text(), "Fun");
  // A negative count is shown as it stands, neither hidden nor raised to zero.
  EXPECT_EQ(reviews->text(), "-3");
  EXPECT_EQ(button->title(platform::ControlState::Normal), "Install");
  EXPECT_EQ(rating->rating(), 3.5);
  ASSERT_TRUE(icon->image());
  EXPECT_EQ(icon->image()->width(), 9) << "the downloaded icon";
  ASSERT_TRUE(image->image());
  EXPECT_EQ(image->image()->width(), 4) << "the last good image asset wins; a bad URL is skipped";
  EXPECT_EQ(media->nativeAd(), ad);

  // A second binding adds no second target; an ad without icon file or URL leaves the icon empty.
  auto plain = makeAd(Json{{"info", {{"reviews", 0}, {"appIcon", ""}}}});
  adView->setNativeAd(plain);
  adView->updateUI(plain);
  // Zero is a value like any other and replaces the old text.
  EXPECT_EQ(reviews->text(), "0");
  EXPECT_EQ(icon->image(), nullptr);
  EXPECT_EQ(image->image()->width(), 4) << "outlets the new ad has nothing for keep their content";
  EXPECT_EQ(button->actions(adView.get(), platform::ControlEvents::kTouchUpInside).size(), 1u);
}

TEST_F(NativeAdViewTest, ImpressionOnceWhenInAWindowAndClicksEveryTap) {
  auto adView = VelantrixNativeAdView::make({0, 0, 375, 300});
  auto button = platform::Button::make({10, 10, 100, 40});
  auto media = VelantrixMediaView::make({0, 100, 375, 200});
  adView->addSubview(button);
  adView->addSubview(media);
  adView->setCallToActionButton(button);
  adView->setMediaView(media);

  auto ad = makeAd(Json{{"trackingUrl", "https://track.example/t?x=1"}, {"impressionId", "imp-1"}});
  adView->setNativeAd(ad);
  adView->updateUI(ad);
  // Even a direct call marks nothing while the view is in no window.
  adView->reportImpressionIfNeeded();
  EXPECT_FALSE(NativeAdAccess::isImpressionReported(*ad)) << "off screen: nothing yet";
  root->view()->addSubview(adView);
  EXPECT_TRUE(NativeAdAccess::isImpressionReported(*ad)) << "marked when it enters a window";

  // Three taps on one ad: the click mark is a single flag, but the link is opened and the delegate
  // told each time. "native-1" is makeAd's default placement.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(button->tap());
  EXPECT_TRUE(NativeAdAccess::isClickReported(*ad));
  EXPECT_EQ(platform::Application::shared().openedURLs(),
            std::vector<std::string>(3, "https://track.example/t?x=1"));
  EXPECT_EQ(delegate->clicks, std::vector<std::string>(3, "native-1"));

  // An empty tracking URL opens nothing but still tells the delegate.
  auto silent = makeAd(Json{{"trackingUrl", ""}});
  adView->setNativeAd(silent);
  adView->updateUI(silent);
  ASSERT_TRUE(button->tap());
  // Both lists run on from the first ad: three links opened and still three, three clicks and now
  // four.
  EXPECT_EQ(platform::Application::shared().openedURLs().size(), 3u);
  EXPECT_EQ(delegate->clicks.size(), 4u);
}

TEST_F(NativeAdViewTest, PrivacyIconGetsOneRecognizerAndOpensThePolicy) {
  auto adView = VelantrixNativeAdView::make({0, 0, 375, 300});
  root->view()->addSubview(adView);
  auto privacy = platform::ImageView::make({0, 0, 20, 20});
  adView->addSubview(privacy);
  adView->setPrivacyPolicyImageView(privacy);
  auto ad = makeAd(Json{{"privacyPolicy", {{"url", "https://privacy.example/p"}, {"image", ""}}}});
  adView->setNativeAd(ad);
  adView->updateUI(ad);
  // The second update is deliberate: it must not attach another recogniser, or one tap would open
  // the policy twice.
  adView->updateUI(ad);
  ASSERT_TRUE(privacy->gestureRecognizers());
  ASSERT_EQ(privacy->gestureRecognizers()->size(), 1u);
  // Image views ignore touches by default, so without this the recogniser would never see a tap.
  EXPECT_TRUE(privacy->isUserInteractionEnabled());
  EXPECT_EQ(privacy->contentMode(), platform::ContentMode::ScaleAspectFit);
  auto tap = std::dynamic_pointer_cast<platform::TapGestureRecognizer>(privacy->gestureRecognizers()->front());
  ASSERT_TRUE(tap && tap->simulateTap());
  EXPECT_EQ(platform::Application::shared().openedURLs(), std::vector<std::string>{"https://privacy.example/p"});

  // The host's own recogniser: the kit adds none.
  auto hosts = platform::ImageView::make({0, 0, 20, 20});
  adView->addSubview(hosts);
  // Attached before the image view is connected, so the kit finds a recogniser already there.
  hosts->addGestureRecognizer(platform::TapGestureRecognizer::make());
  adView->setPrivacyPolicyImageView(hosts);
  adView->updateUI(ad);
  EXPECT_EQ(hosts->gestureRecognizers()->size(), 1u);
}

// Both of the view's links go out under the screens' one rule; the click counts either way.
TEST_F(NativeAdViewTest, OnlySafeLinksAreOpenedAndEveryTapStillCounts) {
  // The same URL serves as tracking link and privacy link, so one flag covers both.
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://track.example/t", true}, {"http://track.example/t", true},  {"itms-apps://apps.example/id1", true},
      {"mailto:ads@example.com", true},  {"file:///etc/passwd", false},     {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false}, {"closead://", false},          {"reportclick://x", false},
      {"//track.example/t", false},
  };
  auto adView = VelantrixNativeAdView::make({0, 0, 375, 300});
  root->view()->addSubview(adView);
  auto button = platform::Button::make({10, 10, 100, 40});
  auto privacy = platform::ImageView::make({0, 60, 20, 20});
  adView->addSubview(button);
  adView->addSubview(privacy);
  adView->setCallToActionButton(button);
  adView->setPrivacyPolicyImageView(privacy);
  std::size_t taps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto ad = makeAd(Json{{"trackingUrl", c.url}, {"privacyPolicy", {{"url", c.url}, {"image", ""}}}});
    adView->setNativeAd(ad);
    adView->updateUI(ad);
    // The view and the list of opened links are shared by all rows, so each row is judged by what
    // it adds.
    const auto before = platform::Application::shared().openedURLs().size();
    ASSERT_TRUE(button->tap());
    ++taps;
    auto tap = std::dynamic_pointer_cast<platform::TapGestureRecognizer>(privacy->gestureRecognizers()->front());
    ASSERT_TRUE(tap && tap->simulateTap());
    const auto& opened = platform::Application::shared().openedURLs();
    // Two more when the link may be opened, one from the button and one from the privacy icon;
    // otherwise none.
    EXPECT_EQ(opened.size() - before, c.opened ? 2u : 0u);
    // Only button taps are counted here: a tap on the privacy icon is not a click and must not
    // reach the delegate.
    EXPECT_EQ(delegate->clicks.size(), taps) << "the delegate hears of every tap";
    EXPECT_TRUE(NativeAdAccess::isClickReported(*ad));
  }
}

}  // namespace
}  // namespace velantrix

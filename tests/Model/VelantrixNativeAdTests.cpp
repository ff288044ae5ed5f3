/*
 * Builds native ads and assets from JSON and checks three things: how keys map to fields, what
 * wrong types fall back to, and how images load. Each key counts only at its own level and in its
 * exact case, and one bad list element empties the whole list. Report flags can be set once.
 * Images load lazily: the first read or an explicit set settles the result, so a file path has to
 * be written before the image is first asked for.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Model/ModelTestSupport.h"
#include "Model/NativeAdAccess.h"
#include "support/TestEnvironment.h"
#include "velantrix/VelantrixNativeAd.h"
#include "velantrix/VelantrixNativeAdAsset.h"

namespace velantrix {
namespace {

using modeltest::parse;
using Strings = std::vector<std::string>;

// Text that doesn't parse fails the test inside parse and yields an ad built from an empty object,
// so the default checks may then fail as well.
std::shared_ptr<VelantrixNativeAd> adFrom(const std::string& text, std::string placement = "placement-1") {
  return NativeAdAccess::makeAd(parse(text), std::move(placement));
}

TEST(VelantrixNativeAdTest, EveryKeyLandsInItsField) {
  auto ad = adFrom(R"({
    "info": {"adId": "ad-1", "appName": "Game", "appId": "store-42", "landingPage": "https://store/app",
             "rating": 4.5, "reviews": 120, "categories": ["Puzzle", "Casual"], "appDeveloper": "Dev",
             "appDescription": "Fun", "appIcon": "https://i/icon.png"},
    "assets": [{"url": "https://a/1.png", "type": "image", "width": 320, "height": 50},
               {"url": "https://a/2.mp4", "type": "video"}],
    "privacyPolicy": {"url": "https://pp", "image": "https://pp/img.png"},
    "trackingUrl": "https://track", "cta": "Install", "impressionId": "imp-9"
  })");
  EXPECT_EQ(ad->adID(), "ad-1");
  EXPECT_EQ(ad->appName(), "Game");
  EXPECT_EQ(ad->storeAppID(), "store-42");  // "info"."appId" is the store's app id
  EXPECT_EQ(ad->storeAppURL(), "https://store/app");
  EXPECT_DOUBLE_EQ(ad->rating(), 4.5);
  EXPECT_EQ(ad->reviewsCount(), 120);
  EXPECT_EQ(ad->categories(), (Strings{"Puzzle", "Casual"}));
  EXPECT_EQ(ad->appDeveloper(), "Dev");
  EXPECT_EQ(ad->appDescription(), "Fun");
  EXPECT_EQ(ad->appIconURL(), "https://i/icon.png");
  EXPECT_EQ(ad->trackingURL(), "https://track");
  EXPECT_EQ(ad->privacyPolicyURL(), "https://pp");
  EXPECT_EQ(ad->privacyPolicyImageURL(), "https://pp/img.png");
  EXPECT_EQ(ad->callToActionText(), "Install");
  EXPECT_EQ(ad->impressionID(), "imp-9");
  EXPECT_EQ(NativeAdAccess::placementID(*ad), "placement-1");
  // Fatal on purpose, because the lines below index both elements.
  ASSERT_EQ(ad->assets().size(), 2u);
  EXPECT_EQ(ad->assets()[0]->URL(), "https://a/1.png");
  EXPECT_EQ(ad->assets()[0]->type(), "image");
  // Compared as doubles although the JSON holds integers: sizes are floating point, and a fraction
  // such as 12.5 is kept.
  EXPECT_DOUBLE_EQ(ad->assets()[0]->size().width, 320);
  EXPECT_DOUBLE_EQ(ad->assets()[0]->size().height, 50);
  EXPECT_EQ(ad->assets()[1]->URL(), "https://a/2.mp4");
  EXPECT_EQ(ad->assets()[1]->type(), "video");
  EXPECT_FALSE(NativeAdAccess::isImpressionReported(*ad));
  EXPECT_FALSE(NativeAdAccess::isClickReported(*ad));
  EXPECT_FALSE(NativeAdAccess::isVideoStartReported(*ad));
  EXPECT_FALSE(NativeAdAccess::isVideoEndReported(*ad));
}

void expectEmptyInfo(const VelantrixNativeAd& ad) {
  // Collects the addresses of what the accessors return, which compiles only while they return
  // references rather than copies.
  for (const std::string* text : {&ad.adID(), &ad.appName(), &ad.storeAppID(), &ad.storeAppURL(),
                                  &ad.appDeveloper(), &ad.appDescription(), &ad.appIconURL()}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_EQ(ad.rating(), 0.0);
  EXPECT_EQ(ad.reviewsCount(), 0);
  EXPECT_TRUE(ad.categories().empty());
}

TEST(VelantrixNativeAdTest, EmptyObjectAndNonObjectsGiveDefaults) {
  // Input that is no object must act just like an empty one: no throw, every field at its default,
  // and the placement still taken from the argument.
  for (const platform::Json& input : {platform::Json::object(), platform::Json::array(), platform::Json(nullptr),
                                      platform::Json(3.5)}) {
    auto ad = NativeAdAccess::makeAd(input, "p");
    expectEmptyInfo(*ad);
    EXPECT_EQ(ad->trackingURL(), "");
    EXPECT_EQ(ad->privacyPolicyURL(), "");
    EXPECT_EQ(ad->privacyPolicyImageURL(), "");
    EXPECT_EQ(ad->callToActionText(), "");
    EXPECT_EQ(ad->impressionID(), "");
    EXPECT_TRUE(ad->assets().empty());
    EXPECT_EQ(NativeAdAccess::appIconFilePath(*ad), std::nullopt);
    EXPECT_EQ(ad->appIconImage(), nullptr);
    EXPECT_EQ(NativeAdAccess::placementID(*ad), "p");
  }
}

TEST(VelantrixNativeAdTest, InfoThatIsNoObjectLeavesOnlyTheInfoFields) {
  // An array holding a valid info object is refused as well: its first element is not unwrapped.
  // The keys beside "info" must still be read, so one bad part doesn't void the ad.
  for (const char* info : {"\"x\"", "[]", "[{\"appName\":\"x\"}]", "null"}) {
    SCOPED_TRACE(info);
    auto ad = adFrom(std::string(R"({"info":)") + info + R"(, "assets": [{"url":"u"}],
        "privacyPolicy": {"url":"p"}, "trackingUrl":"t", "cta":"c", "impressionId":"i"})");
    expectEmptyInfo(*ad);
    EXPECT_EQ(ad->assets().size(), 1u);
    EXPECT_EQ(ad->privacyPolicyURL(), "p");
    EXPECT_EQ(ad->trackingURL(), "t");
    EXPECT_EQ(ad->callToActionText(), "c");
    EXPECT_EQ(ad->impressionID(), "i");
  }
}

TEST(VelantrixNativeAdTest, KeysAreReadOnlyAtTheirOwnLevel) {
  // Every value sits one level too high or too low. The top-level "url" and "image" must not fill
  // the privacy policy, and the "trackingUrl" inside "info" must not stand in for the top-level
  // one.
  auto ad = adFrom(R"({"adId": "top", "appName": "top", "url": "top", "image": "top",
                       "info": {"trackingUrl": "nested", "cta": "nested", "impressionId": "nested",
                                "url": "nested"},
                       "appId": "top"})");
  EXPECT_EQ(ad->adID(), "");
  EXPECT_EQ(ad->appName(), "");
  EXPECT_EQ(ad->storeAppID(), "");
  EXPECT_EQ(ad->trackingURL(), "");
  EXPECT_EQ(ad->callToActionText(), "");
  EXPECT_EQ(ad->impressionID(), "");
  EXPECT_EQ(ad->privacyPolicyURL(), "");
  EXPECT_EQ(ad->privacyPolicyImageURL(), "");
}

// The same literal goes into both fields to show how they differ. The rating takes any number,
// while the review count needs a whole value that fits int64: 120.0 gives 120, but 120.5 and 1e300
// give 0. Booleans count as 1 and 0, and numeric strings are refused.
TEST(VelantrixNativeAdTest, NumbersFollowTheStrictForms) {
  struct Case {
    const char* literal;
    double rating;
    std::int64_t reviews;
  };
  for (const Case& c : {Case{"4", 4.0, 4}, Case{"3.7", 3.7, 0}, Case{"120.0", 120.0, 120}, Case{"120.5", 120.5, 0},
                        Case{"true", 1.0, 1}, Case{"false", 0.0, 0}, Case{"\"4\"", 0.0, 0}, Case{"null", 0.0, 0},
                        Case{"1e300", 1e300, 0}, Case{"-0.0", 0.0, 0}, Case{"[4]", 0.0, 0}}) {
    SCOPED_TRACE(c.literal);
    auto ad = adFrom(std::string(R"({"info":{"rating":)") + c.literal + R"(,"reviews":)" + c.literal + "}}");
    // This comparison treats -0.0 and 0.0 as equal, so the "-0.0" case passes with either sign.
    EXPECT_DOUBLE_EQ(ad->rating(), c.rating);
    EXPECT_EQ(ad->reviewsCount(), c.reviews);
  }
}

TEST(VelantrixNativeAdTest, OneBadElementDropsTheWholeList) {
  EXPECT_TRUE(adFrom(R"({"info":{"categories":["a",1]}})")->categories().empty());
  EXPECT_TRUE(adFrom(R"({"info":{"categories":"a"}})")->categories().empty());
  // The valid first asset is dropped too, so callers see a complete list or an empty one, never a
  // part of it.
  EXPECT_TRUE(adFrom(R"({"assets":[{"url":"u"},"x"]})")->assets().empty());
  EXPECT_TRUE(adFrom(R"({"assets":[{"url":"u"},null]})")->assets().empty());
  EXPECT_TRUE(adFrom(R"({"assets":{"url":"u"}})")->assets().empty());
  EXPECT_TRUE(adFrom(R"({"assets":[]})")->assets().empty());

  auto ad = adFrom(R"({"assets":[{"url":"u"}]})");
  ASSERT_EQ(ad->assets().size(), 1u);
  // Refers to an object owned by the ad, so ad has to stay in scope for the checks below.
  const auto& asset = *ad->assets()[0];
  EXPECT_EQ(asset.URL(), "u");
  EXPECT_EQ(asset.type(), "");
  EXPECT_EQ(asset.size().width, 0);
  EXPECT_EQ(asset.size().height, 0);
  EXPECT_EQ(asset.filePath(), std::nullopt);
  EXPECT_EQ(NativeAdAccess::internalFilePath(asset), std::nullopt);
}

TEST(VelantrixNativeAdAssetTest, SizeNeedsBothNumbers) {
  struct Case {
    const char* json;
    double width, height;
  };
  // One missing or mistyped side resets both: a width of 320 with a null height gives 0 x 0, not
  // 320 x 0. A boolean counts as a number here as well, so true becomes a height of 1.
  for (const Case& c : {Case{R"({"width":320})", 0, 0}, Case{R"({"height":50})", 0, 0},
                        Case{R"({"width":"320","height":50})", 0, 0}, Case{R"({"width":320,"height":null})", 0, 0},
                        Case{R"({"width":320,"height":50})", 320, 50}, Case{R"({"width":12.5,"height":true})", 12.5, 1},
                        Case{R"({"Width":320,"Height":50})", 0, 0}}) {
    SCOPED_TRACE(c.json);
    auto asset = NativeAdAccess::makeAsset(parse(c.json));
    EXPECT_DOUBLE_EQ(asset->size().width, c.width);
    EXPECT_DOUBLE_EQ(asset->size().height, c.height);
  }
  EXPECT_EQ(NativeAdAccess::makeAsset(parse(R"({"url":5,"type":["image"]})"))->URL(), "");
  EXPECT_EQ(NativeAdAccess::makeAsset(parse(R"({"URL":"u"})"))->URL(), "");
}

TEST(VelantrixNativeAdTest, PrivacyPolicyMustBeAnObject) {
  auto ad = adFrom(R"({"privacyPolicy":"https://pp"})");
  EXPECT_EQ(ad->privacyPolicyURL(), "");
  EXPECT_EQ(ad->privacyPolicyImageURL(), "");
}

TEST(VelantrixNativeAdTest, ReportFlagsAreSetOnceAndNeverCleared) {
  auto ad = adFrom("{}");
  // The mark call returns true only for the call that sets the flag, so its result tells a caller
  // whether it is the first to report.
  EXPECT_TRUE(NativeAdAccess::markImpressionReported(*ad));
  EXPECT_FALSE(NativeAdAccess::markImpressionReported(*ad));
  EXPECT_TRUE(NativeAdAccess::isImpressionReported(*ad));
  EXPECT_FALSE(NativeAdAccess::isClickReported(*ad));
  EXPECT_TRUE(NativeAdAccess::markVideoEndReported(*ad));
  // The flags are independent: marking the video's end doesn't imply its start.
  EXPECT_FALSE(NativeAdAccess::isVideoStartReported(*ad));
  EXPECT_TRUE(NativeAdAccess::isVideoEndReported(*ad));
}

// --- Lazy images -----------------------------------------------------------------------------

class LazyImageTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so dir_ must stay above the two paths
  // built from it.
  std::string dir_ = testsupport::makeTempDir("images");
  std::string png_ = dir_ + "/icon.png";
  std::string text_ = dir_ + "/notes.txt";
  void SetUp() override {
    // Written anew before each test, so one test may delete or overwrite the files without
    // affecting the next.
    modeltest::writeFile(png_, modeltest::pngBytes(64, 32));
    modeltest::writeFile(text_, "not an image");
  }
};

TEST_F(LazyImageTest, AReadBeforeThePathIsWrittenDecidesForGood) {
  auto ad = adFrom("{}");
  // This read finds no path and stores "no image" as the final answer, so the valid path set next
  // is never used.
  EXPECT_EQ(ad->appIconImage(), nullptr);
  NativeAdAccess::setAppIconFilePath(*ad, png_);
  EXPECT_EQ(ad->appIconImage(), nullptr);

  auto asset = NativeAdAccess::makeAsset(parse("{}"));
  EXPECT_EQ(asset->image(), nullptr);
  NativeAdAccess::setFilePath(*asset, png_);
  EXPECT_EQ(asset->image(), nullptr);
}

TEST_F(LazyImageTest, TheFileIsReadOnceAndTheImageKept) {
  auto ad = adFrom("{}");
  NativeAdAccess::setAppIconFilePath(*ad, png_);
  auto first = ad->appIconImage();
  ASSERT_NE(first, nullptr);
  EXPECT_DOUBLE_EQ(first->width(), 64);
  EXPECT_DOUBLE_EQ(first->height(), 32);
  // With the file gone, the same pointer can only come from the stored image, not from a second
  // load.
  std::remove(png_.c_str());
  EXPECT_EQ(ad->appIconImage(), first);

  auto asset = NativeAdAccess::makeAsset(parse("{}"));
  // The icon file was deleted above, so the asset part needs a new one.
  modeltest::writeFile(png_, modeltest::pngBytes(8, 8));
  NativeAdAccess::setFilePath(*asset, png_);
  EXPECT_EQ(asset->filePath(), png_);
  EXPECT_EQ(NativeAdAccess::internalFilePath(*asset), png_);
  auto image = asset->image();
  ASSERT_NE(image, nullptr);
  modeltest::writeFile(png_, "replaced by text");
  EXPECT_EQ(asset->image(), image);
}

TEST_F(LazyImageTest, AFileThatIsNoImageOrMissingGivesNothingForGood) {
  // Three ways to fail: a file with other content, a path that doesn't exist, and a directory.
  for (const std::string& path : {text_, dir_ + "/missing.png", dir_}) {
    SCOPED_TRACE(path);
    auto ad = adFrom("{}");
    NativeAdAccess::setAppIconFilePath(*ad, path);
    EXPECT_EQ(ad->appIconImage(), nullptr);
    // A valid image appearing later is not looked at.
    modeltest::writeFile(text_, modeltest::pngBytes(4, 4));
    EXPECT_EQ(ad->appIconImage(), nullptr);
    // Restores the text so that the next round starts from the same files.
    modeltest::writeFile(text_, "not an image");
  }
}

TEST_F(LazyImageTest, TheSetterReplacesTheStoredValue) {
  auto ad = adFrom("{}");
  NativeAdAccess::setAppIconFilePath(*ad, png_);
  ASSERT_NE(ad->appIconImage(), nullptr);
  // The stored null replaces a loaded image, and the path that is still set doesn't trigger a
  // reload.
  ad->setAppIconImage(nullptr);  // writing nothing also counts as loaded
  EXPECT_EQ(ad->appIconImage(), nullptr);

  auto other = platform::Image::fromData(platform::dataFromString(modeltest::pngBytes(2, 3)));
  ASSERT_NE(other, nullptr);
  auto fresh = adFrom("{}");
  fresh->setAppIconImage(other);
  // The image was set before the path, so the 64 x 32 file is never loaded and the 2 x 3 image
  // stays.
  NativeAdAccess::setAppIconFilePath(*fresh, png_);
  EXPECT_EQ(fresh->appIconImage(), other);

  auto asset = NativeAdAccess::makeAsset(parse("{}"));
  asset->setImage(other);
  EXPECT_EQ(asset->image(), other);
  // Assets follow the same rule as the icon: null is stored as a value and doesn't mean "load
  // again".
  asset->setImage(nullptr);
  EXPECT_EQ(asset->image(), nullptr);
}

}  // namespace
}  // namespace velantrix

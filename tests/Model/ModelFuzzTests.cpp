// Random and malformed answers (fixed seed) fed to every record constructor: none may throw or
// crash, and what they take must still follow the strict forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Model/Campaign.h"
#include "Model/ModelTestSupport.h"
#include "Model/NativeAdAccess.h"
#include "Model/RewardableOffer.h"

namespace velantrix {
namespace {

using platform::Json;

// Real keys let random objects reach the fields. The empty key and "CampaignId" are near misses:
// feed looks up "campaignId" exactly, so the other spelling must leave the field empty.
const std::vector<std::string> kKeys = {
    "campaignId", "impressionId", "videoUrl", "trackingUrl", "preparedTrackingUrl", "trackingHash", "endUrl",
    "hash", "playableAssetsUrls", "type", "tag", "baseUrl", "rewardAmount", "adUnitType", "rewardMethod",
    "endAssets", "storeAppId", "customImage", "orientation", "zippedUrl", "info", "adId", "appName", "appId",
    "landingPage", "rating", "reviews", "categories", "appDeveloper", "appDescription", "appIcon", "assets",
    "privacyPolicy", "url", "image", "cta", "width", "height", "offer", "status", "data", "", "CampaignId"};

// Each key is paired with a pointer to its member, so feed can check every text field in one loop
// through campaign.*field. A new text field is only covered once it is added here.
const std::vector<std::pair<std::string, std::string Campaign::*>> kCampaignTextKeys = {
    {"campaignId", &Campaign::campaignID},   {"impressionId", &Campaign::impressionID},
    {"videoUrl", &Campaign::videoURL},       {"trackingUrl", &Campaign::trackingURL},
    {"preparedTrackingUrl", &Campaign::preparedTrackingURL}, {"trackingHash", &Campaign::trackingHash},
    {"hash", &Campaign::hash},               {"type", &Campaign::type},
    {"tag", &Campaign::tag},                 {"baseUrl", &Campaign::baseURL},
    {"adUnitType", &Campaign::adUnitType},   {"rewardMethod", &Campaign::rewardMethod},
    {"storeAppId", &Campaign::storeAppID},   {"customImage", &Campaign::customImage},
    {"orientation", &Campaign::orientation}, {"zippedUrl", &Campaign::zippedURL}};

class Generator {
 public:
  // The engine's output is fixed by the seed, but the standard leaves the distribution algorithms
  // open, so another standard library may build different documents from it.
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, because an empty range is undefined behaviour for the
  // distribution.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Json number() {
    // Values at the edges of conversion: 0x1p63 is one more than the largest int64, while -0x1p63
    // is exactly the smallest. NaN and the infinities cannot come from JSON text, only from values
    // built in code.
    static const std::vector<double> specials = {0.0,
                                                 -0.0,
                                                 2.5,
                                                 5.0,
                                                 1e300,
                                                 -1e300,
                                                 0x1p63,
                                                 -0x1p63,
                                                 9.3e18,
                                                 std::numeric_limits<double>::quiet_NaN(),
                                                 std::numeric_limits<double>::infinity(),
                                                 -std::numeric_limits<double>::infinity(),
                                                 std::numeric_limits<double>::denorm_min()};
    switch (pick(5)) {
      case 0: return Json(specials[pick(static_cast<int>(specials.size()))]);
      case 1: return Json(static_cast<std::int64_t>(rng_()));
      case 2: return Json(static_cast<std::uint64_t>(rng_()));
      case 3: return Json(std::uniform_real_distribution<double>(-1e20, 1e20)(rng_));
      default: return Json(pick(100) - 50);
    }
  }

  std::string text() {
    std::string out;
    const int length = pick(12);
    // About one character in three is an arbitrary byte, so strings may hold NUL or invalid UTF-8.
    // The rest are lower-case letters.
    for (int i = 0; i < length; ++i) out += static_cast<char>(pick(3) == 0 ? pick(256) : 'a' + pick(26));
    return out;
  }

  Json value(int depth) {
    // Beyond depth 4 only the five leaf kinds can be picked, which is what ends the recursion
    // between value and object.
    const int kind = depth > 4 ? pick(5) : pick(9);
    switch (kind) {
      case 0: return Json(nullptr);
      case 1: return Json(pick(2) == 0);
      case 2: return number();
      case 3: return Json(text());
      case 4: return Json(kKeys[pick(static_cast<int>(kKeys.size()))]);
      case 5: {
        Json array = Json::array();
        const int n = pick(5);
        for (int i = 0; i < n; ++i) array.push_back(pick(3) == 0 ? Json(text()) : value(depth + 1));
        return array;
      }
      case 6: return Json::binary({1, 2, 3});
      // Up to 599 levels, regardless of the depth limit above, to strain code that walks or copies
      // documents recursively.
      case 7: return nested(pick(600));
      default: return object(depth + 1);
    }
  }

  Json object(int depth) {
    Json object = Json::object();
    const int n = pick(10);
    for (int i = 0; i < n; ++i) {
      // The conditional yields a temporary string in both cases, and binding it to the const
      // reference keeps it alive for this iteration. A repeated key overwrites the earlier value,
      // so the object may end up with fewer than n entries.
      const std::string& key = pick(5) == 0 ? text() : kKeys[pick(static_cast<int>(kKeys.size()))];
      object[key] = value(depth);
    }
    return object;
  }

  // Deep nesting of arrays or objects, built in code (no parser depth cap on this path).
  Json nested(int depth) {
    Json inner = Json(text());
    // Wraps from the inside out in a loop: each step moves the value so far into a new one-element
    // array or "offer" object, so building needs no recursion.
    for (int i = 0; i < depth; ++i) inner = pick(2) ? Json::array({std::move(inner)}) : Json{{"offer", std::move(inner)}};
    return inner;
  }

  // A valid record's text with bytes flipped, dropped or cut.
  std::string mutatedText(const std::string& base) {
    std::string out = base;
    const int edits = 1 + pick(4);
    // Stops once the text is empty, since pick(0) would be invalid. A cut at position 0 can cause
    // that on the first edit.
    for (int i = 0; i < edits && !out.empty(); ++i) {
      const auto at = static_cast<std::size_t>(pick(static_cast<int>(out.size())));
      switch (pick(4)) {
        case 0: out[at] = static_cast<char>(pick(256)); break;
        case 1: out.erase(at, 1); break;
        // The literal holds 12 characters of JSON syntax and number parts, so pick(12) never
        // reaches its terminating NUL.
        case 2: out.insert(at, 1, "{}[],:\"0e-.9"[pick(12)]); break;
        default: out.resize(at); break;
      }
    }
    return out;
  }

 private:
  std::mt19937_64 rng_;
};

// Every constructor on one document, with the checks that hold for any input.
void feed(const Json& doc) {
  // A fatal check in here leaves only this function, so callers must test HasFatalFailure
  // themselves to stop.
  ASSERT_NO_THROW({
    Campaign campaign(doc);
    EXPECT_TRUE(modeltest::isUpperCaseUUID(campaign.identifier));
    EXPECT_FALSE(campaign.isUsed());
    const auto* object = doc.get_ptr<const Json::object_t*>();
    for (const auto& [key, field] : kCampaignTextKeys) {
      // Stays empty when the key is absent or its value is no string: {"tag":5} expects "" and
      // {"tag":"x"} expects "x".
      std::string expected;
      if (object) {
        auto it = object->find(key);
        if (it != object->end() && it->second.is_string()) expected = it->second.get_ref<const std::string&>();
      }
      EXPECT_EQ(campaign.*field, expected) << key;
    }
    if (!object || !object->count("rewardAmount")) {
      EXPECT_EQ(campaign.rewardAmount, 0);
    }

    RewardableOffer offer(doc);
    EXPECT_TRUE(offer.offer.is_object());
    if (object && object->count("offer") && doc.at("offer").is_object()) {
      // Compared as text: a NaN built in code is unequal to itself.
      const auto asText = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
      // The replace handler keeps dump from throwing on the invalid UTF-8 that text() can produce.
      EXPECT_EQ(asText(offer.offer), asText(doc.at("offer")));
    }

    auto ad = NativeAdAccess::makeAd(doc, "placement");
    for (const auto& asset : ad->assets()) {
      ASSERT_NE(asset, nullptr);
      EXPECT_EQ(asset->filePath(), std::nullopt);
    }
    EXPECT_EQ(std::isfinite(ad->rating()), true);
    EXPECT_EQ(ad->appIconImage(), nullptr);
    auto asset = NativeAdAccess::makeAsset(doc);
    EXPECT_TRUE(std::isfinite(asset->size().width) && std::isfinite(asset->size().height));
  });
}

TEST(ModelFuzzTest, RandomDocumentsNeverThrowOrBreakTheForms) {
  Generator gen(0x5EEDF00DULL);
  for (int i = 0; i < 2500; ++i) {
    // Every tenth document may be of any kind, such as null or an array. The others are objects,
    // because only those can fill fields.
    const Json doc = i % 10 == 0 ? gen.value(0) : gen.object(0);
    feed(doc);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(ModelFuzzTest, MalformedAnswerTextsNeverThrow) {
  // The last base is an array whose amounts lie just outside int64: 9223372036854775808 is 2^63,
  // and -9.3e18 is below -2^63.
  const std::vector<std::string> bases = {
      R"({"campaignId":"c","endUrl":["a","b"],"endAssets":[["x"],[]],"rewardAmount":5.0,"type":"playable"})",
      R"({"info":{"appId":"s","rating":4.5,"reviews":12,"categories":["a"]},"assets":[{"url":"u","width":1,"height":2}],"privacyPolicy":{"url":"p"},"cta":"go"})",
      R"({"status":"success","impressionId":"i","trackingUrl":"t","offer":{"a":[1,{"b":null}],"c":true}})",
      R"([{"hash":"h"},{"rewardAmount":9223372036854775808},{"rewardAmount":-9.3e18}])"};
  Generator gen(0xC0FFEEULL);
  int parsed = 0;
  for (int i = 0; i < 2500; ++i) {
    // The bases take turns, so i = 5 mutates the second one. mutatedText edits a copy, which keeps
    // the bases intact for later rounds.
    const std::string text = gen.mutatedText(bases[static_cast<std::size_t>(i) % bases.size()]);
    auto result = platform::JSONSerialization::parse(text);
    // Text that no longer parses only has to be refused without a throw. What still parses goes on
    // to the constructors.
    if (!result.value) continue;
    ++parsed;
    feed(*result.value);
    if (result.value->is_array()) {
      // Elements are also fed one by one, since the records inside the array base would otherwise
      // never be the top-level object that the constructors read.
      for (const auto& element : *result.value) feed(element);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(parsed, 100);  // the mutations must leave enough parseable documents to matter
}

}  // namespace
}  // namespace velantrix

/*
 * Checks how a campaign record is built from a server answer, and the questions it answers about
 * itself. Records are constructed from parsed JSON, either a whole answer or one made by a helper
 * around a single key, and then read field by field. The common rule is that a value of the wrong
 * kind leaves its own field at the default, does not disturb the other fields and does not make
 * construction fail. The identifier and the used flag belong to the record and are never read from
 * the answer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Model/Campaign.h"
#include "Model/ModelTestSupport.h"

namespace velantrix {
namespace {

using modeltest::parse;
using modeltest::with;
using Strings = std::vector<std::string>;

TEST(CampaignTest, EveryKeyLandsInItsField) {
  // The texts differ from key to key, so two fields filled from each other's keys would be
  // noticed. The last two keys carry names of the record's own state and must have no effect.
  const Campaign c(parse(R"({
    "campaignId": "cid", "impressionId": "iid", "videoUrl": "https://v/video.mp4",
    "trackingUrl": "https://t", "preparedTrackingUrl": "https://pt", "trackingHash": "th",
    "endUrl": ["https://e/end.html", "https://e/second.html"], "hash": "h",
    "playableAssetsUrls": ["https://p/a.js"], "type": "playable", "tag": "<div>",
    "baseUrl": "https://b/base/", "rewardAmount": 10, "adUnitType": "rewarded_video",
    "rewardMethod": "client", "endAssets": [["https://e/a.png", "https://e/b.css"], ["ignored"]],
    "storeAppId": "123456", "customImage": "https://c/img.png", "orientation": "landscape",
    "zippedUrl": "https://z/bundle.zip", "identifier": "FROM-THE-SERVER", "isUsed": true
  })"));
  EXPECT_EQ(c.campaignID, "cid");
  EXPECT_EQ(c.impressionID, "iid");
  EXPECT_EQ(c.videoURL, "https://v/video.mp4");
  EXPECT_EQ(c.trackingURL, "https://t");
  EXPECT_EQ(c.preparedTrackingURL, "https://pt");
  EXPECT_EQ(c.trackingHash, "th");
  EXPECT_EQ(c.endURL, (Strings{"https://e/end.html", "https://e/second.html"}));
  EXPECT_EQ(c.hash, "h");
  EXPECT_EQ(c.playableAssetsURLs, Strings{"https://p/a.js"});
  EXPECT_EQ(c.type, "playable");
  EXPECT_EQ(c.tag, "<div>");
  EXPECT_EQ(c.baseURL, "https://b/base/");
  EXPECT_EQ(c.rewardAmount, 10);
  EXPECT_EQ(c.adUnitType, "rewarded_video");
  EXPECT_EQ(c.rewardMethod, "client");
  EXPECT_EQ(c.endAssets, (std::vector<Strings>{{"https://e/a.png", "https://e/b.css"}, {"ignored"}}));
  EXPECT_EQ(c.storeAppID, "123456");
  EXPECT_EQ(c.customImage, "https://c/img.png");
  EXPECT_EQ(c.orientation, "landscape");
  EXPECT_EQ(c.zippedURL, "https://z/bundle.zip");
  // Never taken from the answer.
  EXPECT_NE(c.identifier, "FROM-THE-SERVER");
  EXPECT_TRUE(modeltest::isUpperCaseUUID(c.identifier)) << c.identifier;
  EXPECT_FALSE(c.isUsed());
  // Stays false although the ad unit type is "rewarded_video" and the amount is 10: the
  // constructor does not derive this flag from them.
  EXPECT_FALSE(c.isRewarded);
}

// Shared check for input that offers nothing usable. Even such a record gets a valid identifier of
// its own.
void expectAllDefaults(const Campaign& c) {
  // Loops over the addresses of the fields, so each one is checked in place without a copy.
  for (const std::string* text : {&c.campaignID, &c.impressionID, &c.videoURL, &c.trackingURL,
                                  &c.preparedTrackingURL, &c.trackingHash, &c.hash, &c.type, &c.tag, &c.baseURL,
                                  &c.adUnitType, &c.rewardMethod, &c.storeAppID, &c.customImage, &c.orientation,
                                  &c.zippedURL}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_TRUE(c.endURL.empty());
  EXPECT_TRUE(c.playableAssetsURLs.empty());
  EXPECT_TRUE(c.endAssets.empty());
  EXPECT_EQ(c.rewardAmount, 0);
  EXPECT_FALSE(c.isUsed());
  EXPECT_FALSE(c.isRewarded);
  EXPECT_TRUE(modeltest::isUpperCaseUUID(c.identifier)) << c.identifier;
}

TEST(CampaignTest, EmptyObjectAndNonObjectsGiveDefaults) {
  // The array holds an object with a valid campaignId, which must not be picked up: only a
  // top-level object is read.
  for (const platform::Json& input :
       {platform::Json::object(), parse("[{\"campaignId\":\"x\"}]"), platform::Json(nullptr), platform::Json("x"),
        platform::Json(5), platform::Json(true)}) {
    SCOPED_TRACE(input.dump());
    expectAllDefaults(Campaign(input));
  }
}

// Each text key refuses every other JSON form, and a key in other letter case is ignored.
TEST(CampaignTest, TextKeysTakeOnlyStrings) {
  struct Key {
    const char* name;
    // Returns a reference into the record, so the lambdas below spell out their return type.
    // Without it they would return a copy, and the reference handed on by std::function would
    // point to a destroyed string.
    std::function<const std::string&(const Campaign&)> field;
  };
  const std::vector<Key> keys = {
      {"campaignId", [](const Campaign& c) -> const std::string& { return c.campaignID; }},
      {"impressionId", [](const Campaign& c) -> const std::string& { return c.impressionID; }},
      {"videoUrl", [](const Campaign& c) -> const std::string& { return c.videoURL; }},
      {"trackingUrl", [](const Campaign& c) -> const std::string& { return c.trackingURL; }},
      {"preparedTrackingUrl", [](const Campaign& c) -> const std::string& { return c.preparedTrackingURL; }},
      {"trackingHash", [](const Campaign& c) -> const std::string& { return c.trackingHash; }},
      {"hash", [](const Campaign& c) -> const std::string& { return c.hash; }},
      {"type", [](const Campaign& c) -> const std::string& { return c.type; }},
      {"tag", [](const Campaign& c) -> const std::string& { return c.tag; }},
      {"baseUrl", [](const Campaign& c) -> const std::string& { return c.baseURL; }},
      {"adUnitType", [](const Campaign& c) -> const std::string& { return c.adUnitType; }},
      {"rewardMethod", [](const Campaign& c) -> const std::string& { return c.rewardMethod; }},
      {"storeAppId", [](const Campaign& c) -> const std::string& { return c.storeAppID; }},
      {"customImage", [](const Campaign& c) -> const std::string& { return c.customImage; }},
      {"orientation", [](const Campaign& c) -> const std::string& { return c.orientation; }},
      {"zippedUrl", [](const Campaign& c) -> const std::string& { return c.zippedURL; }},
  };
  for (const auto& key : keys) {
    SCOPED_TRACE(key.name);
    // Kept exactly: no trimming.
    EXPECT_EQ(key.field(Campaign(with(key.name, "\" a\\tb \""))), " a\tb ");
    for (const char* wrong : {"7", "7.0", "true", "null", "[\"a\"]", "{\"a\":\"b\"}"}) {
      // The temporary record lives until the whole comparison has ended, so the reference taken
      // from it is still valid here.
      EXPECT_EQ(key.field(Campaign(with(key.name, wrong))), "") << wrong;
    }
    std::string upper = key.name;
    // Raises the first letter by ASCII arithmetic, turning "campaignId" into "CampaignId". A key
    // added to the table must therefore begin with a lower-case ASCII letter.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(key.field(Campaign(with(upper, "\"x\""))), "");
  }
  // The capitalised "ID" spellings of the field names are not the keys either.
  EXPECT_EQ(Campaign(with("campaignID", "\"x\"")).campaignID, "");
  EXPECT_EQ(Campaign(with("storeAppID", "\"x\"")).storeAppID, "");
}

TEST(CampaignTest, RewardAmountTakesWholeNumbersOnly) {
  // 5.0 counts as whole and true as 1, while 2.5 and the text "5" are refused. 9223372036854775808
  // is one more than the largest 64-bit signed value, so it is refused too instead of wrapping to
  // a negative number. A refusal leaves the default 0, which makes false and -0.0 look the same as
  // a refusal here.
  const std::vector<std::pair<const char*, std::int64_t>> table = {
      {"5", 5},   {"5.0", 5},  {"-3", -3}, {"true", 1},       {"false", 0},      {"2.5", 0},
      {"null", 0}, {"\"5\"", 0}, {"1e300", 0}, {"9223372036854775808", 0}, {"9.3e18", 0},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}, {"-0.0", 0}};
  for (const auto& [literal, expected] : table) {
    EXPECT_EQ(Campaign(with("rewardAmount", literal)).rewardAmount, expected) << literal;
  }
}

TEST(CampaignTest, ListKeysRefuseAListWithOneBadElement) {
  for (const char* key : {"endUrl", "playableAssetsUrls"}) {
    SCOPED_TRACE(key);
    // Picks the field that belongs to the key, so both list keys go through the same checks.
    auto field = [key](const Campaign& c) { return std::string(key) == "endUrl" ? c.endURL : c.playableAssetsURLs; };
    EXPECT_EQ(field(Campaign(with(key, R"(["a","b"])"))), (Strings{"a", "b"}));
    // The valid "a" is dropped together with the bad element: a list is taken whole or not at all.
    EXPECT_EQ(field(Campaign(with(key, R"(["a",1])"))), Strings{});
    EXPECT_EQ(field(Campaign(with(key, R"(["a",null])"))), Strings{});
    EXPECT_EQ(field(Campaign(with(key, R"("a")"))), Strings{});
    EXPECT_EQ(field(Campaign(with(key, R"([])"))), Strings{});
  }
  using Lists = std::vector<Strings>;
  // An inner list without elements is valid and keeps its place, so the result still has two
  // entries.
  EXPECT_EQ(Campaign(with("endAssets", R"([["a","b"],[]])")).endAssets, (Lists{{"a", "b"}, {}}));
  // The rule applies at both levels: a bare text among the inner lists, or a number inside one of
  // them, refuses the whole value.
  EXPECT_EQ(Campaign(with("endAssets", R"([["a"],"b"])")).endAssets, Lists{});
  EXPECT_EQ(Campaign(with("endAssets", R"([["a",1]])")).endAssets, Lists{});
  EXPECT_EQ(Campaign(with("endAssets", R"(["a"])")).endAssets, Lists{});
}

TEST(CampaignTest, OneBadKeyLeavesTheOthersAlone) {
  // Three keys hold unusable values and two hold good ones, so a reader that gave up at the first
  // mismatch would lose the hash or the impression ID.
  const Campaign c(parse(R"({"campaignId": 7, "endUrl": ["a", 1], "rewardAmount": 2.5, "hash": "h",
                             "impressionId": "i"})"));
  EXPECT_EQ(c.campaignID, "");
  EXPECT_TRUE(c.endURL.empty());
  EXPECT_EQ(c.rewardAmount, 0);
  EXPECT_EQ(c.hash, "h");
  EXPECT_EQ(c.impressionID, "i");
}

TEST(CampaignTest, IdentifiersAreFreshForEveryRecord) {
  // One answer serves all 200 records, so any difference between their identifiers must come from
  // construction.
  const platform::Json answer = parse(R"({"campaignId":"same","hash":"same"})");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Campaign c(answer);
    EXPECT_TRUE(modeltest::isUpperCaseUUID(c.identifier)) << c.identifier;
    // insert() reports false in its second member when the value was already in the set.
    EXPECT_TRUE(seen.insert(c.identifier).second) << "repeated " << c.identifier;
  }
}

TEST(CampaignTest, KindTextsAreComparedExactly) {
  EXPECT_TRUE(Campaign(with("type", "\"playable\"")).isPlayable());
  // Neither letter case nor a leading space is forgiven: only the exact text makes a playable.
  for (const char* other : {"\"Playable\"", "\"PLAYABLE\"", "\" playable\"", "\"\"", "\"video\""}) {
    EXPECT_FALSE(Campaign(with("type", other)).isPlayable()) << other;
  }
  EXPECT_TRUE(Campaign(with("adUnitType", "\"rewarded_video\"")).isRewardedVideo());
  EXPECT_FALSE(Campaign(with("adUnitType", "\"Rewarded_video\"")).isRewardedVideo());
  EXPECT_TRUE(Campaign(with("rewardMethod", "\"client\"")).isClientRewarded());
  EXPECT_FALSE(Campaign(with("rewardMethod", "\"server\"")).isClientRewarded());
}

TEST(CampaignTest, OrientationCountsInAnyCaseForPlayablesOnly) {
  using Lock = Campaign::OrientationLock;
  auto lockOf = [](const char* type, const char* orientation) {
    // The arguments are pasted between quotes without escaping, so they must not contain quotes or
    // backslashes.
    return Campaign(parse(std::string("{\"type\":\"") + type + "\",\"orientation\":\"" + orientation + "\"}"))
        .orientationLock();
  };
  EXPECT_EQ(lockOf("playable", "landscape"), Lock::Landscape);
  EXPECT_EQ(lockOf("playable", "LANDSCAPE"), Lock::Landscape);
  EXPECT_EQ(lockOf("playable", "Portrait"), Lock::Portrait);
  // Letter case is ignored but spaces are not trimmed, so " portrait" locks nothing.
  EXPECT_EQ(lockOf("playable", " portrait"), Lock::None);
  EXPECT_EQ(lockOf("playable", "sideways"), Lock::None);
  EXPECT_EQ(lockOf("video", "landscape"), Lock::None);
  // The two texts follow different rules. The orientation matches in any case, while the type must
  // be exactly "playable", so a capital P gives no lock even with a valid orientation.
  EXPECT_EQ(lockOf("Playable", "landscape"), Lock::None);
}

TEST(CampaignTest, MarkUsedTakesTheRecordOnce) {
  Campaign c(platform::Json::object());
  EXPECT_TRUE(c.markUsed());
  EXPECT_TRUE(c.isUsed());
  // The return value tells the caller whether it was the one that took the record. A second call
  // gets false and leaves the flag set.
  EXPECT_FALSE(c.markUsed());
  EXPECT_TRUE(c.isUsed());
}

}  // namespace
}  // namespace velantrix

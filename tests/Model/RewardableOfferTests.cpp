/*
 * Builds offers from parsed answers and checks that text and the offer object are taken only from
 * exact top-level keys of the right type, with empty defaults otherwise. Each offer also gets an
 * identifier of its own that the answer cannot set. A final test covers the file record, which
 * keeps its source address unchanged and starts with no error or destination.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Model/File.h"
#include "Model/ModelTestSupport.h"
#include "Model/RewardableOffer.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {
namespace {

using modeltest::parse;
using modeltest::with;

TEST(RewardableOfferTest, ReadsTheTopLevelAnswerObject) {
  const RewardableOffer offer(parse(R"({
    "status": "success", "impressionId": "imp-1", "trackingUrl": "https://t/click?a=1 b",
    "offer": {"title": "Win", "coins": 50, "nested": {"a": {"b": [1, null, true]}, "c": 2.5}, "none": null},
    "identifier": "FROM-SERVER"
  })"));
  EXPECT_EQ(offer.impressionID, "imp-1");
  EXPECT_EQ(offer.trackingURL, "https://t/click?a=1 b");
  EXPECT_EQ(offer.offer, parse(R"({"title": "Win", "coins": 50,
                                   "nested": {"a": {"b": [1, null, true]}, "c": 2.5}, "none": null})"));
  EXPECT_NE(offer.identifier, "FROM-SERVER");
  EXPECT_TRUE(modeltest::isUpperCaseUUID(offer.identifier));
}

TEST(RewardableOfferTest, MistypedKeysKeepDefaults) {
  // Every literal but "{}" has the wrong type, and all of them must end as an empty object, never
  // as null or the raw value.
  for (const char* literal : {"[1]", "\"x\"", "null", "{}", "5", "true"}) {
    const RewardableOffer offer(with("offer", literal));
    EXPECT_TRUE(offer.offer.is_object()) << literal;
    EXPECT_TRUE(offer.offer.empty()) << literal;
  }
  EXPECT_EQ(RewardableOffer(with("impressionId", "5")).impressionID, "");
  EXPECT_EQ(RewardableOffer(with("trackingUrl", "null")).trackingURL, "");
  EXPECT_EQ(RewardableOffer(with("ImpressionId", "\"x\"")).impressionID, "");
}

TEST(RewardableOfferTest, NoEnvelopeIsUnwrapped) {
  const RewardableOffer offer(parse(R"({"data": {"offer": {"a": 1}, "impressionId": "i"}})"));
  EXPECT_TRUE(offer.offer.empty());
  EXPECT_EQ(offer.impressionID, "");
}

TEST(RewardableOfferTest, NonObjectsGiveDefaultsAndIdentifiersAreFresh) {
  // Shared by all the inputs: insert reports false for a repeated identifier, which would fail the
  // check.
  std::set<std::string> seen;
  for (const platform::Json& input : {platform::Json::object(), platform::Json::array({1}), platform::Json(nullptr),
                                      platform::Json("offer"), parse(R"({"offer":{"a":1}})")}) {
    const RewardableOffer offer(input);
    EXPECT_TRUE(modeltest::isUpperCaseUUID(offer.identifier));
    EXPECT_TRUE(seen.insert(offer.identifier).second);
  }
}

TEST(FileTest, StartsNotDownloadedWithTheAddressExactlyAsGiven) {
  // Holds a raw space, two UTF-8 bytes and an existing %20, so any escaping or decoding would
  // change it.
  const std::string address = "http://x/a b?\xC3\xA9&c=%20";
  File file(address);
  EXPECT_FALSE(file.isDownloaded);
  EXPECT_EQ(file.error, nullptr);
  EXPECT_EQ(file.sourcePath, address);
  EXPECT_EQ(file.destinationPath, std::nullopt);

  file.error = VelantrixError::internalError();
  ASSERT_NE(asVelantrixError(file.error), nullptr);
  EXPECT_EQ(asVelantrixError(file.error)->kind(), VelantrixError::Kind::InternalError);
}

}  // namespace
}  // namespace velantrix

/*
 * Pins down the exact kinds, codes and texts of the kit's errors, which hosts can see. A table
 * drives one parameterised test that checks each error twice, through its own methods and as a
 * plain platform::Error. The separate tests cover messages that are ignored, recognition by type,
 * and the text errorMessage gives for errors that are not the kit's own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Extensions/ErrorExtensions.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {
namespace {

using Kind = VelantrixError::Kind;

// One row of the table: an error from its factory and all that must be readable from it.
struct DescriptionCase {
  // Also becomes the end of the gtest name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::shared_ptr<const VelantrixError> error;
  Kind kind;
  long code;
  // Absent and empty are different values: nullopt means that no message was given and the default
  // text applies, while an empty string is a message in its own right.
  std::optional<std::string> customMessage;
  // The whole text, made of the message, a space, and then the domain and code.
  std::string description;
};
// Test names show the case, not its bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }

class VelantrixErrorDescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

// Compares one row with its error, first through VelantrixError and then through a base class
// reference to the same object, the way code that knows only platform errors would read it.
TEST_P(VelantrixErrorDescriptionTest, CaseCodeDomainAndTextAreExact) {
  const auto& c = GetParam();
  // ASSERT and not EXPECT: the lines below dereference the pointer.
  ASSERT_NE(c.error, nullptr);
  EXPECT_EQ(c.error->kind(), c.kind);
  EXPECT_EQ(c.error->errorCode(), c.code);
  EXPECT_EQ(c.error->customMessage(), c.customMessage);
  EXPECT_EQ(c.error->errorDescription(), c.description);
  // As a platform error object: same domain and code, the description as its message, no user info.
  const platform::Error& asPlatform = *c.error;
  EXPECT_EQ(asPlatform.domain(), "com.velantrix");
  EXPECT_EQ(asPlatform.code(), c.code);
  EXPECT_EQ(asPlatform.localizedDescription(), c.description);
  EXPECT_TRUE(asPlatform.userInfo().empty());
  // The reporter's text of the kit's own error is its description, not a debug rendering.
  EXPECT_EQ(errorMessage(asPlatform), c.description);
}

// Internal and no-precached-data errors appear with and without a message, since only those two
// kinds carry one here. A given message replaces the default text but not the suffix: "Invalid
// server response." becomes "Invalid server response. Domain: com.velantrix Code: 2". With the
// empty message only the suffix is left, with its leading space. A changed default text or code
// has to be changed here as well.
INSTANTIATE_TEST_SUITE_P(
    AllCases, VelantrixErrorDescriptionTest,
    ::testing::Values(
        DescriptionCase{"notConfigured", VelantrixError::notConfigured(), Kind::NotConfigured, 1, std::nullopt,
                        "Velantrix framework is not configured. Domain: com.velantrix Code: 1"},
        DescriptionCase{"internalErrorWithoutMessage", VelantrixError::internalError(), Kind::InternalError, 2,
                        std::nullopt, "Unexpected internal error. Domain: com.velantrix Code: 2"},
        DescriptionCase{"internalErrorWithEmptyMessage", VelantrixError::internalError(""), Kind::InternalError, 2,
                        std::string(), " Domain: com.velantrix Code: 2"},
        DescriptionCase{"internalErrorWithMessage", VelantrixError::internalError("Invalid server response."),
                        Kind::InternalError, 2, std::string("Invalid server response."),
                        "Invalid server response. Domain: com.velantrix Code: 2"},
        DescriptionCase{"noInternetConnection", VelantrixError::noInternetConnection(), Kind::NoInternetConnection,
                        3, std::nullopt,
                        "No internet conection. Connection is required to show ads. Domain: com.velantrix Code: 3"},
        DescriptionCase{"noPrecachedDataWithoutMessage", VelantrixError::noPrecachedDataToShow(),
                        Kind::NoPrecachedDataToShow, 4, std::nullopt,
                        "Precache ads for placement before trying to show ads. Domain: com.velantrix Code: 4"},
        DescriptionCase{"noPrecachedDataWithMessage",
                        VelantrixError::noPrecachedDataToShow(
                            "Rewardable Popup is not precached. Call precacheRewardablePopupTemplate function first."),
                        Kind::NoPrecachedDataToShow, 4,
                        std::string("Rewardable Popup is not precached. Call precacheRewardablePopupTemplate "
                                    "function first."),
                        "Rewardable Popup is not precached. Call precacheRewardablePopupTemplate function first. "
                        "Domain: com.velantrix Code: 4"},
        DescriptionCase{"functionInProgress", VelantrixError::functionInProgress(), Kind::FunctionInProgress, 5,
                        std::nullopt,
                        "This function is in progress at the moment. Please wait for completion and try again. "
                        "Domain: com.velantrix Code: 5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds the error through the constructor, because the notConfigured factory is used without a
// message. The text is dropped, so customMessage is absent and the description keeps its default.
TEST(VelantrixErrorTest, CasesWithoutPayloadIgnoreAGivenMessage) {
  VelantrixError error(Kind::NotConfigured, "ignored");
  EXPECT_EQ(error.customMessage(), std::nullopt);
  EXPECT_EQ(error.errorDescription(), "Velantrix framework is not configured. Domain: com.velantrix Code: 1");
}

// An error stored as a plain platform::Error pointer must still be recognised as the kit's own,
// and only by its real type.
TEST(VelantrixErrorTest, TravelsInThePlatformErrorSlotAndIsRecognisedByType) {
  std::shared_ptr<const platform::Error> slot = VelantrixError::internalError("x");
  // A raw pointer into the object that slot owns, so it is valid only while slot keeps that object
  // alive.
  const VelantrixError* own = asVelantrixError(slot);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->kind(), Kind::InternalError);
  EXPECT_EQ(own->customMessage(), "x");

  // A platform error with the kit's domain and a kit code is still a platform error.
  std::shared_ptr<const platform::Error> lookalike = platform::makeError("com.velantrix", 2, "x");
  // Same domain, code and message as a kit error, yet the result is null because the object is not
  // a VelantrixError.
  EXPECT_EQ(asVelantrixError(lookalike), nullptr);
  // An empty slot is accepted and gives null, so callers need no check of their own first.
  EXPECT_EQ(asVelantrixError(std::shared_ptr<const platform::Error>()), nullptr);
}

// Errors from elsewhere are reported with their domain, code and user info, which a bare
// description would lose.
TEST(ErrorMessageTest, PlatformErrorGivesItsDebugDescription) {
  platform::Error transport(platform::kURLErrorDomain, platform::urlerror::kTimedOut, "The request timed out.",
                            {{"NSErrorFailingURLStringKey", "https://ads.example/api"}});
  // Checked against the method and then against the literal text: the first shows where the text
  // comes from, the second notices a change in the rendering itself.
  EXPECT_EQ(errorMessage(transport), transport.debugDescription());
  EXPECT_EQ(errorMessage(transport),
            "Error Domain=NSURLErrorDomain Code=-1001 \"The request timed out.\" "
            "UserInfo={NSErrorFailingURLStringKey=https://ads.example/api}");

  // Decided by type, not by domain and code.
  platform::Error lookalike("com.velantrix", 1, "Velantrix framework is not configured.");
  // The debug form appears despite the kit's domain, and an empty user info still prints its
  // braces.
  EXPECT_EQ(errorMessage(lookalike),
            "Error Domain=com.velantrix Code=1 \"Velantrix framework is not configured.\" UserInfo={}");
}

}  // namespace
}  // namespace velantrix

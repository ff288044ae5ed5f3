/*
 * Pins the exact text an Error renders, braces and quotes included, and that the localized
 * description is the bare message.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Error.h"

namespace {

TEST(ErrorTest, DebugDescriptionListsDomainCodeMessageAndUserInfo) {
  platform::Error plain("D", -1001, "The request timed out.");
  EXPECT_EQ(plain.debugDescription(), "Error Domain=D Code=-1001 \"The request timed out.\" UserInfo={}");
  EXPECT_EQ(plain.localizedDescription(), "The request timed out.");

  // Passed as b then a but printed a=1, b=2: entries come out in key order.
  platform::Error withInfo("D", 4, "m", {{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(withInfo.debugDescription(), "Error Domain=D Code=4 \"m\" UserInfo={a=1, b=2}");
}

}  // namespace

/*
 * Draws one hundred UUID strings and checks that each has the expected text form and that none
 * repeats.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/foundation/UUID.h"

namespace {

TEST(UUIDTest, UpperCaseRandomUUIDText) {
  // 8-4-4-4-12 upper-case hex; version 4, RFC 4122 variant.
  const std::regex format("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string text = platform::makeUUIDString();
    EXPECT_EQ(text.size(), 36u);
    EXPECT_TRUE(std::regex_match(text, format)) << text;
    seen.insert(text);
  }
  // The set drops repeats, so a smaller count means two draws matched.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace

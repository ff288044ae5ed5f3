#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velantrix/StringExtensions.h"

namespace velantrix {
namespace {

struct EncodeCase {
  std::string input;
  std::optional<std::string> expected;
};
// Test names show the expected text (printable), not the case's bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << (c.expected ? *c.expected : std::string("absent")); }

class UrlEncodedStringTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncodedStringTest, EncodesWithTheQueryAllowedSet) {
  EXPECT_EQ(urlEncodedString(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlEncodedStringTest,
    ::testing::Values(
        EncodeCase{"", ""}, EncodeCase{" ", "%20"}, EncodeCase{"\xC3\xA9", "%C3%A9"}, EncodeCase{"%", "%25"},
        EncodeCase{"#", "%23"},
        // Already escaped text is escaped again.
        EncodeCase{"%20", "%2520"}, EncodeCase{"a%2Fb", "a%252Fb"},
        EncodeCase{"\n", "%0A"}, EncodeCase{"\x7F", "%7F"}, EncodeCase{std::string("\0", 1), "%00"},
        EncodeCase{"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
        EncodeCase{"\"<>[]{}|^\\`", "%22%3C%3E%5B%5D%7B%7D%7C%5E%5C%60"},
        // The query delimiters and the rest of the allowed set pass unchanged.
        EncodeCase{"&=?/:@+!$'()*,;~-._", "&=?/:@+!$'()*,;~-._"},
        EncodeCase{"AZaz09", "AZaz09"},
        EncodeCase{"https://h/p?a=1&b=x y#f", "https://h/p?a=1&b=x%20y%23f"},
        // No UTF-8 form: a stray byte, an overlong form, an encoded surrogate.
        EncodeCase{"\xFF", std::nullopt}, EncodeCase{"\xC0\xAF", std::nullopt},
        EncodeCase{"a\xED\xA0\x80", std::nullopt}, EncodeCase{"\xC3", std::nullopt}));

}  // namespace
}  // namespace velantrix

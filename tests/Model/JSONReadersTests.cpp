/*
 * Tests the readers that turn loosely typed JSON into strict C++ values. The scalar and list
 * readers return an optional that is empty when the value has the wrong form, and the member
 * functions add key lookup and leave a default in place on a mismatch. Most cases are tables of
 * JSON literals that are parsed first, so numbers reach the reader the way a real answer delivers
 * them. Values that a parser does not produce, such as NaN, are built directly in code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Model/JSONReaders.h"
#include "Model/ModelTestSupport.h"

namespace velantrix::jsonread {
namespace {

using modeltest::parse;

// The value of {"v": <literal>} as the platform reader delivers it.
Json valueOf(const std::string& literal) { return parse("{\"v\":" + literal + "}")["v"]; }

// The literal is raw JSON text, so a JSON string needs its own quotes inside it. An empty optional
// means that the reader must refuse the value.
struct IntCase {
  std::string literal;
  std::optional<std::int64_t> expected;
};

class Int64ReaderTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(Int64ReaderTest, TakesOnlyWholeNumbersInRange) {
  EXPECT_EQ(asInt64(valueOf(GetParam().literal)), GetParam().expected) << GetParam().literal;
}

// 9007199254740993.0 is 2^53 + 1, whose nearest double ends in 992, so only the text gives the
// right answer. 922337203685477580.70e1 moves the point one place and is exactly the largest
// value. 5.0000000000000001 rounds to 5 and 1e-400 to 0 as doubles, yet both are fractions and are
// refused. The huge exponents check that zero stays zero whatever the exponent, and that a tiny
// fraction is still seen as one.
INSTANTIATE_TEST_SUITE_P(
    Table, Int64ReaderTest,
    ::testing::Values(
        IntCase{"5", 5}, IntCase{"5.0", 5}, IntCase{"5e0", 5}, IntCase{"-3", -3}, IntCase{"0", 0},
        IntCase{"-0.0", 0}, IntCase{"-0e0", 0}, IntCase{"true", 1}, IntCase{"false", 0},
        IntCase{"9223372036854775807", INT64_MAX}, IntCase{"-9223372036854775808", INT64_MIN},
        IntCase{"-9.223372036854775808e18", INT64_MIN},
        // A whole double below 2^63 is in range.
        IntCase{"9.2e18", 9200000000000000000LL},
        // Judged on the text where the double cannot tell: the nearest double of each is whole
        // and in range (or 2^63, out of range, for a value that is in range).
        IntCase{"9223372036854775807.0", INT64_MAX}, IntCase{"922337203685477580.70e1", INT64_MAX},
        IntCase{"-9223372036854775808.000", INT64_MIN}, IntCase{"9007199254740993.0", 9007199254740993LL},
        IntCase{"50e-1", 5}, IntCase{"0.05E+2", 5}, IntCase{"0e999999999999", 0},
        IntCase{"-9223372036854775809", std::nullopt}, IntCase{"-9223372036854775808.5", std::nullopt},
        IntCase{"5.0000000000000001", std::nullopt}, IntCase{"1e-400", std::nullopt},
        IntCase{"9223372036854775807.5", std::nullopt}, IntCase{"1e-999999999999", std::nullopt},
        // Refused: fractions, out of range (unsigned or as a double, 2^63 exactly too), other forms.
        IntCase{"2.5", std::nullopt}, IntCase{"-0.5", std::nullopt}, IntCase{"1e-300", std::nullopt},
        IntCase{"9223372036854775808", std::nullopt}, IntCase{"18446744073709551615", std::nullopt},
        IntCase{"9.223372036854775808e18", std::nullopt}, IntCase{"9.3e18", std::nullopt},
        IntCase{"1e19", std::nullopt}, IntCase{"-1e19", std::nullopt}, IntCase{"1e300", std::nullopt},
        IntCase{"-1e300", std::nullopt}, IntCase{"\"5\"", std::nullopt},
        IntCase{"\"\"", std::nullopt}, IntCase{"null", std::nullopt}, IntCase{"[5]", std::nullopt},
        IntCase{"{\"v\":5}", std::nullopt}));

TEST(Int64ReaderTest, ValuesThatNoParserDeliversAreRefused) {
  EXPECT_EQ(asInt64(Json(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
  EXPECT_EQ(asInt64(Json(std::numeric_limits<double>::infinity())), std::nullopt);
  EXPECT_EQ(asInt64(Json(-std::numeric_limits<double>::infinity())), std::nullopt);
  // 2^63 is one past the largest signed value. The next line shows that the unsigned type itself
  // is no reason for refusal, only the range.
  EXPECT_EQ(asInt64(Json(std::uint64_t{1} << 63)), std::nullopt);
  EXPECT_EQ(asInt64(Json(std::uint64_t{INT64_MAX})), INT64_MAX);
  // A discarded value is what the JSON library uses to mark a failed parse. It has no number in it
  // and must be refused like any other form.
  EXPECT_EQ(asInt64(Json(Json::value_t::discarded)), std::nullopt);
  EXPECT_EQ(asInt64(Json::binary({1, 2})), std::nullopt);
}

// Unlike the whole-number table, fractions and very large values are accepted here. Only the JSON
// form decides.
struct DoubleCase {
  std::string literal;
  std::optional<double> expected;
};

class DoubleReaderTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleReaderTest, TakesAnyNumberAndBooleansAsOneOrZero) {
  EXPECT_EQ(asDouble(valueOf(GetParam().literal)), GetParam().expected) << GetParam().literal;
}

// 18446744073709551615 is 2^64 - 1, which a double cannot hold, so the expected value is the
// rounded 2^64, written 0x1p64. The whole-number reader refuses the same literal.
INSTANTIATE_TEST_SUITE_P(Table, DoubleReaderTest,
                         ::testing::Values(DoubleCase{"4", 4.0}, DoubleCase{"3.7", 3.7}, DoubleCase{"-2.5", -2.5},
                                           DoubleCase{"1e300", 1e300}, DoubleCase{"18446744073709551615", 0x1p64},
                                           DoubleCase{"true", 1.0}, DoubleCase{"false", 0.0},
                                           DoubleCase{"\"4\"", std::nullopt}, DoubleCase{"null", std::nullopt},
                                           DoubleCase{"[4]", std::nullopt}, DoubleCase{"{}", std::nullopt}));

TEST(DoubleReaderTest, NonFiniteValuesBuiltInCodeAreRefused) {
  // JSON has no literal for NaN or infinity, so these can only come from code. Refusing them means
  // that a returned double is finite.
  EXPECT_EQ(asDouble(Json(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
  EXPECT_EQ(asDouble(Json(std::numeric_limits<double>::infinity())), std::nullopt);
}

TEST(ScalarReaderTest, StringsAndBooleansAreNeverConverted) {
  EXPECT_EQ(asString(valueOf("\"a b\"")), "a b");
  EXPECT_EQ(asString(valueOf("\"\"")), "");
  for (const char* other : {"7", "7.5", "true", "null", "[\"a\"]", "{\"a\":\"b\"}"}) {
    EXPECT_EQ(asString(valueOf(other)), std::nullopt) << other;
  }
  EXPECT_EQ(asBool(valueOf("true")), true);
  EXPECT_EQ(asBool(valueOf("false")), false);
  // Conversion goes one way only: the number readers take true as 1, but 1 and 0 are not accepted
  // as booleans.
  for (const char* other : {"1", "0", "\"true\"", "null"}) EXPECT_EQ(asBool(valueOf(other)), std::nullopt) << other;
}

// Keeps two outcomes apart: a valid list without elements gives an empty vector, a refused value
// gives no vector at all.
struct ListCase {
  std::string literal;
  std::optional<std::vector<std::string>> expected;
};

class StringListReaderTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(StringListReaderTest, OneBadElementRefusesTheWholeList) {
  EXPECT_EQ(asStringList(valueOf(GetParam().literal)), GetParam().expected) << GetParam().literal;
}

using Strings = std::vector<std::string>;
// Order and repeated elements are kept, so b, a, b comes back unchanged. An object with the key
// "0" is not treated as a list.
INSTANTIATE_TEST_SUITE_P(Table, StringListReaderTest,
                         ::testing::Values(ListCase{"[\"a\",\"b\"]", Strings{"a", "b"}}, ListCase{"[]", Strings{}},
                                           ListCase{"[\"b\",\"a\",\"b\"]", Strings{"b", "a", "b"}},
                                           ListCase{"[\"a\",1]", std::nullopt}, ListCase{"[null]", std::nullopt},
                                           ListCase{"[\"a\",[\"b\"]]", std::nullopt},
                                           ListCase{"[\"a\",{}]", std::nullopt}, ListCase{"[true]", std::nullopt},
                                           ListCase{"\"a\"", std::nullopt}, ListCase{"{\"0\":\"a\"}", std::nullopt},
                                           ListCase{"null", std::nullopt}));

TEST(StringListListReaderTest, EveryInnerListMustPass) {
  using Lists = std::vector<Strings>;
  EXPECT_EQ(asStringListList(valueOf("[[\"a\",\"b\"],[]]")), (Lists{{"a", "b"}, {}}));
  EXPECT_EQ(asStringListList(valueOf("[]")), Lists{});
  // One bad entry discards the good inner list before it as well.
  EXPECT_EQ(asStringListList(valueOf("[[\"a\"],\"b\"]")), std::nullopt);
  EXPECT_EQ(asStringListList(valueOf("[[\"a\",1]]")), std::nullopt);
  EXPECT_EQ(asStringListList(valueOf("[\"a\"]")), std::nullopt);
  // One level too deep: the element of the inner list is itself a list and not a text.
  EXPECT_EQ(asStringListList(valueOf("[[[\"a\"]]]")), std::nullopt);
}

TEST(MemberReaderTest, LooksUpOnlyExactKeysOfObjects) {
  // "Key" and "key" are both present with different values, so a lookup that ignored letter case
  // could return the wrong one.
  const Json object = parse(R"({"Key":"upper","key":"lower","obj":{},"arr":[],"nul":null})");
  ASSERT_NE(member(object, "key"), nullptr);
  EXPECT_EQ(*member(object, "key"), "lower");
  EXPECT_EQ(member(object, "KEY"), nullptr);
  EXPECT_EQ(member(object, "key "), nullptr);
  // A key whose value is null is still found. A null pointer means that the key is absent, not
  // that its value is null.
  EXPECT_NE(member(object, "nul"), nullptr);
  EXPECT_NE(objectMember(object, "obj"), nullptr);
  // The typed lookups give a null pointer for a member of the other kind too, so a caller needs
  // only one check.
  EXPECT_EQ(objectMember(object, "arr"), nullptr);
  EXPECT_NE(arrayMember(object, "arr"), nullptr);
  EXPECT_EQ(arrayMember(object, "obj"), nullptr);
  // Not objects: nothing is found, and nothing throws.
  for (const Json& notObject : {Json::array({"key"}), Json(nullptr), Json("key"), Json(5), Json(true)}) {
    EXPECT_EQ(member(notObject, "key"), nullptr);
    // The text "0" must not work as an index into the array, whose first element exists.
    EXPECT_EQ(member(notObject, "0"), nullptr);
  }
}

TEST(MemberReaderTest, ReadIntoLeavesTheFieldOnAMismatch) {
  const Json object = parse(R"({"s":"text","n":7,"f":2.5,"l":["a"],"bad":[1]})");
  std::string s = "default";
  // The key exists but holds the number 7, which is not turned into text. A missing key, tried
  // next, has the same result.
  readString(object, "n", s);
  EXPECT_EQ(s, "default");
  readString(object, "missing", s);
  EXPECT_EQ(s, "default");
  readString(object, "s", s);
  EXPECT_EQ(s, "text");

  std::int64_t n = 42;
  // 2.5 is refused, so 42 survives. It is neither rounded to 2 nor reset to 0.
  readInt64(object, "f", n);
  EXPECT_EQ(n, 42);
  readInt64(object, "n", n);
  EXPECT_EQ(n, 7);

  Strings list{"keep"};
  // The list is refused before the field is touched, so the earlier content is not cleared.
  readStringList(object, "bad", list);
  EXPECT_EQ(list, Strings{"keep"});
  // A good list replaces the old content instead of being appended, so "keep" is gone afterwards.
  readStringList(object, "l", list);
  EXPECT_EQ(list, Strings{"a"});
}

}  // namespace
}  // namespace velantrix::jsonread

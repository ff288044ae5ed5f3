/*
 * Holds the JSON reader, the two writers and the UTF-8 helpers to a strict contract. Parsing gives
 * either a value or a Cocoa-domain error with code 3840; writing refuses non-finite numbers and
 * invalid UTF-8 with code 3851. Input in other encodings comes from small encoders in this file,
 * and expectReadError checks the whole shape of a refusal in one place. Several tests feed written
 * text back to the reader, so the two sides have to agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/JSON.h"

namespace {

using platform::Data;
using platform::Json;
namespace JS = platform::JSONSerialization;

// The sample {"k":"é😀"} in each encoding, encoded by hand here so the test shares no code with
// the reader.
const std::u32string kSample = U"{\"k\":\"\u00E9\U0001F600\"}";
// The same two characters in UTF-8, the form parsed strings take whatever encoding the input had.
const std::string kSampleValue = "\xC3\xA9\xF0\x9F\x98\x80";

// Encodes code points as UTF-16 in the chosen byte order. It does not check its input, so a test
// can append broken units to the result.
Data encodeUTF16(const std::u32string& text, bool bigEndian, bool bom) {
  Data out;
  auto put = [&](std::uint16_t u) {
    if (bigEndian) {
      out.push_back(static_cast<std::uint8_t>(u >> 8));
      out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    } else {
      out.push_back(static_cast<std::uint8_t>(u & 0xFF));
      out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
  };
  // The mark goes through put like any other unit, so its bytes follow the chosen order: FF FE for
  // little-endian, FE FF for big-endian.
  if (bom) put(0xFEFF);
  for (char32_t c : text) {
    if (c >= 0x10000) {
      // Characters above U+FFFF need a surrogate pair. U+1F600 minus 0x10000 is 0xF600; its top
      // bits, 0x3D, give D83D and its low ten bits, 0x200, give DE00.
      put(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      put(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<std::uint16_t>(c));
    }
  }
  return out;
}

Data encodeUTF32(const std::u32string& text, bool bigEndian, bool bom) {
  Data out;
  auto put = [&](std::uint32_t u) {
    for (int i = 0; i < 4; ++i) {
      // Big-endian shifts by 24, 16, 8, 0 and little-endian by 0, 8, 16, 24. U+1F600 becomes 00 01
      // F6 00 or 00 F6 01 00.
      const int shift = bigEndian ? 24 - 8 * i : 8 * i;
      out.push_back(static_cast<std::uint8_t>((u >> shift) & 0xFF));
    }
  };
  if (bom) put(0xFEFF);
  for (char32_t c : text) put(static_cast<std::uint32_t>(c));
  return out;
}

// A string literal passed here ends at its first NUL; a std::string keeps embedded ones, which the
// NUL test depends on.
Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }

// nested(3) is "[[[]]]", so the argument is the depth in levels.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Checks that a refusal carries an error and no value. A failed ASSERT returns from this helper
// alone, so callers that go on to use the error must test it themselves.
void expectReadError(const platform::JSONParseResult& result, const std::string& what) {
  EXPECT_FALSE(result.value) << what;
  ASSERT_TRUE(result.error) << what;
  EXPECT_EQ(result.error->domain(), platform::kCocoaErrorDomain) << what;
  EXPECT_EQ(result.error->code(), 3840) << what;
  EXPECT_FALSE(result.error->localizedDescription().empty());
}

TEST(JSONTest, ReadsEveryEncodingTheOSDetects) {
  const std::string utf8 = "{\"k\":\"" + kSampleValue + "\"}";
  // Without a mark, the encoding shows in where the zero bytes fall: "{" is 7B 00 in UTF-16LE, 00
  // 7B in UTF-16BE and 7B 00 00 00 in UTF-32LE. With one, FF FE 00 00 for UTF-32LE begins with the
  // UTF-16LE mark FF FE, so the longer mark has to win.
  const std::vector<std::pair<std::string, Data>> cases = {
      {"UTF-8", bytes(utf8)},
      {"UTF-8 BOM", bytes("\xEF\xBB\xBF" + utf8)},
      {"UTF-16LE", encodeUTF16(kSample, false, false)},
      {"UTF-16LE BOM", encodeUTF16(kSample, false, true)},
      {"UTF-16BE", encodeUTF16(kSample, true, false)},
      {"UTF-16BE BOM", encodeUTF16(kSample, true, true)},
      {"UTF-32LE", encodeUTF32(kSample, false, false)},
      {"UTF-32LE BOM", encodeUTF32(kSample, false, true)},
      {"UTF-32BE", encodeUTF32(kSample, true, false)},
      {"UTF-32BE BOM", encodeUTF32(kSample, true, true)},
  };
  for (const auto& [name, data] : cases) {
    const auto result = JS::parse(data);
    ASSERT_TRUE(result.value) << name << ": " << (result.error ? result.error->debugDescription() : "");
    EXPECT_FALSE(result.error) << name;
    // nlohmann turns a braced list of pairs whose first parts are strings into an object, so this
    // is {"k": ...} and not an array.
    EXPECT_EQ(*result.value, Json({{"k", kSampleValue}})) << name;
  }
  // The string overload reads the same way.
  const auto fromText = JS::parse(std::string_view("\xEF\xBB\xBF[1, 2.5, true, null]"));
  ASSERT_TRUE(fromText.value);
  EXPECT_EQ(fromText.value->dump(), "[1,2.5,true,null]");
}

TEST(JSONTest, RefusesWhatTheOSReaderRefuses) {
  // The scalars are valid JSON by today's standard but are refused at the top level, where an
  // array or object is required. C0 AF is an overlong "/", and ED A0 80 encodes the surrogate
  // D800.
  const std::vector<std::pair<std::string, Data>> cases = {
      {"empty", bytes("")},
      {"whitespace", bytes("  \n")},
      {"string scalar", bytes("\"text\"")},
      {"number scalar", bytes("42")},
      {"true scalar", bytes("true")},
      {"null scalar", bytes("null")},
      {"invalid UTF-8 in string", bytes("{\"k\":\"\xFF\"}")},
      {"overlong UTF-8", bytes("[\"\xC0\xAF\"]")},
      {"UTF-8 surrogate", bytes("[\"\xED\xA0\x80\"]")},
      {"truncated UTF-8", bytes("[\"\xE2\x82\"]")},
      {"trailing garbage", bytes("{\"a\":1} x")},
      {"two documents", bytes("[1][2]")},
      {"unterminated", bytes("{\"a\":1")},
      {"trailing comma", bytes("[1,]")},
      {"comment", bytes("[1 /* c */]")},
      {"single quotes", bytes("{'a':1}")},
      {"lone escaped surrogate", bytes("[\"\\uD800\"]")},
      {"odd UTF-16 length", [] { auto d = encodeUTF16(U"[1]", false, true); d.pop_back(); return d; }()},
      {"lone UTF-16 surrogate", [] {
         // The opening bracket and quote are encoded normally, then D800 is appended with the
         // closing quote where its low half should be.
         auto d = encodeUTF16(U"[\"", true, true);
         d.insert(d.end(), {0xD8, 0x00, 0x00, '"', 0x00, ']'});
         return d;
       }()},
      {"UTF-32 above U+10FFFF", [] {
         auto d = encodeUTF32(U"[\"", true, false);
         // The first four bytes are U+110000, one past the last code point. The closing quote and
         // bracket follow, so the character is the sole defect.
         d.insert(d.end(), {0x00, 0x11, 0x00, 0x00, 0, 0, 0, '"', 0, 0, 0, ']'});
         return d;
       }()},
      {"UTF-16 scalar", encodeUTF16(U"12", false, false)},
  };
  for (const auto& [name, data] : cases) expectReadError(JS::parse(data), name);

  // Trailing whitespace is fine.
  EXPECT_TRUE(JS::parse(std::string_view("{\"a\":1} \n\t")).value);
}

// nlohmann stops at a NUL as at the end of the input; what follows must still be judged.
TEST(JSONTest, NothingAfterTheValueIsIgnoredNotEvenAfterANul) {
  using namespace std::string_literals;
  // The s suffix makes std::strings that keep what follows the NUL. Plain literals would be cut
  // there, and "[1]" on its own is valid.
  const std::vector<std::string> texts = {
      "[\"a\"]\0"s, "{\"a\":1}\0garbage"s, "{\"a\":1}\0{\"b\":2}"s, "[1]\0]]]}}}"s, "[1] \0"s, "[\"a\0\"]"s,
  };
  for (const std::string& text : texts) {
    // Widening char by char is correct because these texts are pure ASCII.
    const std::u32string wide(text.begin(), text.end());
    expectReadError(JS::parse(bytes(text)), "UTF-8");
    // The wide forms carry a mark, so their encoding need not be inferred from zero bytes in a
    // text that itself holds a NUL.
    expectReadError(JS::parse(encodeUTF16(wide, false, true)), "UTF-16LE BOM");
    expectReadError(JS::parse(encodeUTF32(wide, true, true)), "UTF-32BE BOM");
  }
}

// One byte-order mark is the encoding's; a second one is no JSON.
TEST(JSONTest, ExactlyOneByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_TRUE(JS::parse(bytes(bom + "[1]")).value);
  expectReadError(JS::parse(bytes(bom + bom + "[1]")), "two UTF-8 marks");
  expectReadError(JS::parse(bytes(bom + bom + bom + "[1]")), "three UTF-8 marks");
  expectReadError(JS::parse(std::string_view(bom + bom + "[1]")), "two UTF-8 marks as text");
  expectReadError(JS::parse(encodeUTF16(U"\uFEFF[1]", false, true)), "two UTF-16LE marks");
  expectReadError(JS::parse(encodeUTF16(U"\uFEFF\uFEFF[1]", true, true)), "three UTF-16BE marks");
  expectReadError(JS::parse(encodeUTF32(U"\uFEFF[1]", true, true)), "two UTF-32BE marks");
}

TEST(JSONTest, NestingLimitIsFiveHundredTwelveLevels) {
  const auto atLimit = JS::parse(nested(512));
  ASSERT_TRUE(atLimit.value) << atLimit.error->debugDescription();
  expectReadError(JS::parse(nested(513)), "513 levels");
  // Objects count as levels too, and brackets inside strings do not.
  std::string objects;
  // Builds 513 objects, each the single value of the one around it, with the number 1 at the
  // centre.
  for (int i = 0; i < 513; ++i) objects += "{\"k\":";
  objects += "1" + std::string(513, '}');
  expectReadError(JS::parse(objects), "513 object levels");
  // 2000 brackets would far exceed the limit if they were counted. The escaped quote before "{{"
  // must not be taken for the end of the string either.
  const auto bracketsInString = JS::parse("[\"" + std::string(2000, '[') + "\\\"{{\"]");
  ASSERT_TRUE(bracketsInString.value);

  // Very deep input fails cleanly, without exhausting the stack anywhere.
  expectReadError(JS::parse(nested(100000)), "100000 levels");
  // This input is both too deep and incomplete, and has to be refused without recursing once per
  // bracket.
  expectReadError(JS::parse(std::string(100000, '[')), "100000 unclosed levels");
}

TEST(JSONTest, NumbersKeepTheirKind) {
  // The first two are the ends of the signed 64-bit range, where a detour through double would
  // lose the exact value.
  const auto result = JS::parse(std::string_view("[9223372036854775807, -9223372036854775808, 1.5, 1e2, -0]"));
  ASSERT_TRUE(result.value);
  const Json& a = *result.value;
  EXPECT_TRUE(a[0].is_number_integer());
  EXPECT_EQ(a[0].get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(a[1].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(a[2].is_number_float());
  // A whole 64-bit value is an integer however it is written, exactly (no double holds 2^63 - 1).
  EXPECT_TRUE(a[3].is_number_integer());
  EXPECT_EQ(a[3].get<std::int64_t>(), 100);
  // Moving the point two places makes the second number exactly -2^63. 0.1 is not whole, and 1e20
  // is whole but beyond 64 bits, so those two stay floats.
  const auto spelled = JS::parse(std::string_view("[9223372036854775807.0, -92233720368547758.08e2, 1.0e-1, 1e20]"));
  ASSERT_TRUE(spelled.value);
  EXPECT_EQ((*spelled.value)[0], Json(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ((*spelled.value)[1], Json(std::numeric_limits<std::int64_t>::min()));
  EXPECT_TRUE((*spelled.value)[2].is_number_float());
  EXPECT_TRUE((*spelled.value)[3].is_number_float());
  // The largest double is about 1.8e308. The reader reports an error and does not return infinity.
  expectReadError(JS::parse(std::string_view("[1e400]")), "number overflow");
}

// A negative zero written with a fraction or an exponent keeps its sign, so it stays a float;
// a zero without a sign is the integer 0 however it is written.
TEST(JSONTest, NegativeZeroStaysAFloat) {
  const auto result = JS::parse(std::string_view("[-0.0, -0e0, -0.000E+5, 0.0, 0e3, -0]"));
  ASSERT_TRUE(result.value);
  const Json& a = *result.value;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(a[i].is_number_float());
    // -0.0 compares equal to 0.0, so this line cannot see the sign; signbit on the next one does.
    EXPECT_EQ(a[i].get<double>(), 0.0);
    EXPECT_TRUE(std::signbit(a[i].get<double>()));
  }
  EXPECT_EQ(a[3], Json(0u));
  EXPECT_TRUE(a[3].is_number_unsigned());
  EXPECT_TRUE(a[4].is_number_unsigned());
  // is_number_integer holds for signed and unsigned values alike, so this rules out a float but
  // leaves the integer kind open.
  EXPECT_TRUE(a[5].is_number_integer());
  // Writes one zero of each kind: the float keeps its sign and fraction, the integer is a bare 0.
  const auto written = JS::write(Json::array({a[0], a[3]}));
  ASSERT_TRUE(written.text);
  EXPECT_EQ(*written.text, "[-0.0,0]");
}

TEST(JSONTest, WriteRefusesNonFiniteNumbersAndInvalidUTF8) {
  // nlohmann's own dump writes NaN and infinity as null, which would lose data silently, so they
  // need a check of their own. The cases put the bad value in an array, in a nested array, in an
  // object and in a key, so the check has to reach all of these.
  const std::vector<std::pair<std::string, Json>> refused = {
      {"NaN", Json::array({std::nan("")})},
      {"infinity", Json({{"x", std::numeric_limits<double>::infinity()}})},
      {"-infinity", Json::array({Json::array({-std::numeric_limits<double>::infinity()})})},
      {"invalid UTF-8 value", Json({{"k", "\xFF"}})},
      {"invalid UTF-8 key", Json({{"\xC3", 1}})},
      {"surrogate in value", Json::array({"\xED\xB0\x80"})},
  };
  for (const auto& [name, value] : refused) {
    // Both writers share the same rules, so each case goes through the compact and the
    // pretty-printed one.
    for (const auto& result : {JS::write(value), JS::writePrettyPrinted(value)}) {
      EXPECT_FALSE(result.text) << name;
      ASSERT_TRUE(result.error) << name;
      EXPECT_EQ(result.error->domain(), platform::kCocoaErrorDomain);
      EXPECT_EQ(result.error->code(), 3851) << name;
    }
  }

  const auto ok = JS::write(Json({{"b", Json::array({1, 2.5, "caf\xC3\xA9", nullptr, true})}, {"a", "x/y"}}));
  ASSERT_TRUE(ok.text) << ok.error->debugDescription();
  EXPECT_FALSE(ok.error);
  // Round trip through the reader.
  const auto back = JS::parse(*ok.text);
  ASSERT_TRUE(back.value);
  EXPECT_EQ((*back.value)["b"][2], "caf\xC3\xA9");

  // A tree deeper than the reader accepts, built in code, is refused rather than overflowing.
  Json deep = Json::array();
  for (int i = 0; i < 100000; ++i) {
    Json wrapper = Json::array();
    // Moving hands the inner tree over whole. Copying it would walk every level again on each of
    // the 100000 rounds, recursively.
    wrapper.push_back(std::move(deep));
    deep = std::move(wrapper);
  }
  const auto deepResult = JS::write(deep);
  EXPECT_FALSE(deepResult.text);
  EXPECT_TRUE(deepResult.error);
}

TEST(JSONTest, PrettyPrintedLayout) {
  const Json value = {{"b", Json::array({1, "x\"y", Json::object(), Json::array()})}, {"a", {{"k", nullptr}}}};
  const auto result = JS::writePrettyPrinted(value);
  ASSERT_TRUE(result.text);
  // Keys come out sorted although b was given first. The colon has a space on both sides, unlike
  // in nlohmann's indented dump, and empty containers stay on one line.
  EXPECT_EQ(*result.text,
            "{\n"
            "  \"a\" : {\n"
            "    \"k\" : null\n"
            "  },\n"
            "  \"b\" : [\n"
            "    1,\n"
            "    \"x\\\"y\",\n"
            "    {},\n"
            "    []\n"
            "  ]\n"
            "}");
  const auto back = JS::parse(*result.text);
  ASSERT_TRUE(back.value);
  EXPECT_EQ(*back.value, value);
}

TEST(JSONTest, StrictUTF8Validation) {
  // The boundaries lie in the second byte: after E0 it must be at least A0, after ED at most 9F,
  // after F0 at least 90 and after F4 at most 8F. The NUL case needs an explicit length, since a
  // literal alone would give an empty string.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"ascii", true},
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xEF\xBF\xBF", true},       // U+FFFF is a noncharacter but valid
      {std::string("\0", 1), true},
      {"\x80", false},              // lone continuation
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},      // overlong 3-byte
      {"\xF0\x8F\xBF\xBF", false},  // overlong 4-byte
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC3", false},              // truncated
      {"\xE2\x82", false},
      {"a\xC3(", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(platform::isValidUTF8(text), valid) << testing::PrintToString(text);
    // Replacement agrees with validation: valid text is kept, anything else comes out valid.
    const std::string replaced = platform::replacingInvalidUTF8(text);
    EXPECT_TRUE(platform::isValidUTF8(replaced)) << testing::PrintToString(text);
    if (valid) {
      EXPECT_EQ(replaced, text);
    }
  }
}

// One U+FFFD per maximal ill-formed part, as Unicode recommends.
TEST(JSONTest, InvalidUTF8IsReplacedPartByPart) {
  // U+FFFD in UTF-8, expected once for each replaced part.
  const std::string r = "\xEF\xBF\xBD";
  // E2 82 could still become a three-byte character, so both bytes count as one part. ED cannot be
  // followed by A0, so ED, A0 and 80 are three parts. F4 90 80 80 likewise gives four.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tr\xC3", "tr" + r},                        // cut inside a character
      {"a\xE2\x82(b", "a" + r + "(b"},              // two bytes of a three-byte one
      {"\xF0\x9F\x98", r},                          // three of four
      {"\x80\xBF", r + r},                           // lone continuations
      {"\xC0\xAF", r + r},                           // overlong: neither byte starts a part
      {"\xED\xA0\x80", r + r + r},                   // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},           // above U+10FFFF
      {"\xE0\x9F\xBF", r + r + r},                   // overlong three-byte
      {"x\xFFy\xC3\xA9", "x" + r + "y\xC3\xA9"},      // valid text around stays
      {"\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC" + r},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(platform::replacingInvalidUTF8(text), expected) << testing::PrintToString(text);
  }
}

// The reader's reason quotes the bytes it read; a quote that stops inside a character is cut
// back to the last whole one, so the reason is valid UTF-8 and can be reported.
TEST(JSONTest, ReadErrorReasonsAreValidUTF8) {
  // In the first text the reader expects "true" and stops at C3, halfway through a two-byte
  // character, so a quote of the bytes read so far would end in invalid UTF-8.
  for (const std::string text : {"tr\xC3\xA8s bien", "\xE2\x82\xAC", "[\xF0\x9F\x98\x80]", "{\xC3\xA9:1}",
                                 "nul\xC3\xA9", "[tr\xE2\x82\xAC]"}) {
    const auto result = JS::parse(std::string_view(text));
    expectReadError(result, text);
    // A failed check inside expectReadError does not end this test, so without this line a missing
    // error would be dereferenced below.
    if (!result.error) continue;
    const std::string reason = result.error->debugDescription();
    EXPECT_TRUE(platform::isValidUTF8(reason)) << testing::PrintToString(reason);
    // None of the inputs contains U+FFFD, so finding it here would mean the broken end was
    // replaced.
    EXPECT_EQ(reason.find("\xEF\xBF\xBD"), std::string::npos) << "cut, not replaced: " << reason;
  }
}

}  // namespace

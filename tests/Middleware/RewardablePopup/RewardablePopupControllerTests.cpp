#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Middleware/RewardablePopupController.h"
#include "Model/RewardableOffer.h"
#include "platform/foundation/JSON.h"

namespace velantrix {
namespace {

using platform::Json;

std::string fill(const std::string& html, const Json& offerMap) {
  Json answer = Json::object();
  answer["offer"] = offerMap;
  auto offer = std::make_shared<const RewardableOffer>(answer);
  return RewardablePopupController(nullptr, offer).processHTML(html);
}

// A template, the offer's map, and the page the filler must make of them.
struct FillCase {
  const char* name;
  std::string html;
  Json offer;
  std::string expected;
};

void expectFills(const std::vector<FillCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fill(c.html, c.offer), c.expected);
  }
}

// Parsed from JSON text, so each number has the form the server would give it.
const std::vector<std::pair<std::string, std::string>> kNumberTexts = {
    {"100", "100"},
    {"5.0", "5"},
    {"-7", "-7"},
    {"2.5", "2.5"},
    {"0.1", "0.1"},
    {"0.3333333333333333", "0.333333333333333"},
    {"1e21", "1e+21"},
    {"1.5e-7", "1.5e-07"},
    {"-0.0", "0"},
    {"9223372036854775807", "9223372036854775807"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"9223372036854775808", "9.22337203685478e+18"},
    {"9223372036854775808.0", "9.22337203685478e+18"},
    {"123456.789", "123456.789"},
    {"true", "1"},
    {"false", "0"},
};

void expectNumberTexts() {
  for (const auto& [json, expected] : kNumberTexts) {
    SCOPED_TRACE(json);
    EXPECT_EQ(fill("<b>{{n}}</b>", Json::parse("{\"n\":" + json + "}")), "<b>" + expected + "</b>");
  }
}

TEST(RewardablePopupController, NumbersAndBooleansFillAsDecimalTexts) { expectNumberTexts(); }

TEST(RewardablePopupController, NumberTextsDoNotFollowACommaDecimalLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  EXPECT_STREQ(probe, "2,5");  // the locale is really in force
  expectNumberTexts();
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(RewardablePopupController, ValuesWithoutTextKeepTheirPlaceholder) {
  const Json offer = Json::parse(R"({"n":null,"l":[1,2],"o":{"x":1},"s":"S"})");
  EXPECT_EQ(fill("{{n}}|{{l}}|{{o}}|{{s}}|{{missing}}", offer), "{{n}}|{{l}}|{{o}}|S|{{missing}}");
}

TEST(RewardablePopupController, PlaceholdersAreFilledLiterallyEverywhere) {
  const std::vector<FillCase> cases = {
      {"empty map", "<p>{{a}}</p>", Json::object(), "<p>{{a}}</p>"},
      {"empty template", "", Json{{"a", "x"}}, ""},
      {"every occurrence", "{{a}}-{{a}}-{{a}}", Json{{"a", "x"}}, "x-x-x"},
      {"markup unescaped", "<div>{{t}}</div>", Json{{"t", "<b class=\"q\">it's</b>"}},
       "<div><b class=\"q\">it's</b></div>"},
      {"blanks and case differ", "{{ a }}{{A}}{{a}}", Json{{"a", "x"}}, "{{ a }}{{A}}x"},
      {"empty key", "[{{}}]", Json{{"", "E"}}, "[E]"},
      {"dot and star literal", "{{a.b}}{{axb}}{{*}}{{a}}", Json{{"a.b", "1"}, {"*", "2"}}, "1{{axb}}2{{a}}"},
      {"backslash and brackets", "{{a\\d+[x]}}{{ad}}", Json{{"a\\d+[x]", "R"}}, "R{{ad}}"},
      {"inserted text not searched again", "{{k}}", Json{{"k", "{{k}}{{k}}"}}, "{{k}}{{k}}"},
      {"later key fills an earlier value", "{{a}}", Json{{"a", "<{{b}}>"}, {"b", "B"}}, "<B>"},
      {"earlier key does not fill a later value", "{{b}}", Json{{"a", "A"}, {"b", "<{{a}}>"}}, "<{{a}}>"},
      {"the argument may shrink", "{{long_key_name}}", Json{{"long_key_name", ""}}, ""},
  };
  expectFills(cases);
}

TEST(RewardablePopupController, CanonicallyEquivalentKeysMatch) {
  const std::string precomposed = "caf\xC3\xA9";   // é as one code point
  const std::string decomposed = "cafe\xCC\x81";   // e + combining acute
  EXPECT_EQ(fill("<{{" + decomposed + "}}>", Json{{precomposed, "1"}}), "<1>");
  EXPECT_EQ(fill("<{{" + precomposed + "}}>", Json{{decomposed, "2"}}), "<2>");
  // Another letter is still another key.
  EXPECT_EQ(fill("<{{cafe}}>", Json{{precomposed, "3"}}), "<{{cafe}}>");
}

// Canonical equivalence finds the placeholders; everything else goes out byte for byte, even
// text that NFC would change (a decomposed accent, U+2126 OHM SIGN, U+F900, conjoining jamo),
// and values go in as given.
TEST(RewardablePopupController, OnlyThePlaceholdersChange) {
  const std::string decomposedE = "e\xCC\x81";       // e + U+0301
  const std::string ohm = "\xE2\x84\xA6";            // U+2126, NFC makes it U+03A9
  const std::string compatibility = "\xEF\xA4\x80";  // U+F900, NFC makes it U+8C48
  const std::string jamo = "\xE1\x84\x80\xE1\x85\xA1";  // U+1100 U+1161, NFC makes it U+AC00
  const std::vector<FillCase> cases = {
      {"decomposed text before a placeholder", "Caf" + decomposedE + " {{name}}", Json{{"name", "N"}},
       "Caf" + decomposedE + " N"},
      {"decomposed text, no placeholder", "Caf" + decomposedE, Json{{"name", "N"}}, "Caf" + decomposedE},
      {"ohm sign", ohm, Json{{"name", "N"}}, ohm},
      {"compatibility ideograph", compatibility, Json{{"name", "N"}}, compatibility},
      {"all around a decomposed key", ohm + "{{caf" + decomposedE + "}}" + compatibility + jamo,
       Json{{"caf\xC3\xA9", "X"}}, ohm + "X" + compatibility + jamo},
      {"conjoining jamo in the key", "<{{" + jamo + "}}>", Json{{"\xEA\xB0\x80", "K"}}, "<K>"},
      {"ohm sign in the key", "{{" + ohm + "}}", Json{{"\xCE\xA9", "O"}}, "O"},
      {"values as given", "{{a}}", Json{{"a", ohm + decomposedE}}, ohm + decomposedE},
      {"a value filled later keeps its bytes", "{{a}}", Json{{"a", ohm + "{{b}}"}, {"b", compatibility}},
       ohm + compatibility},
      {"an accent on the closing brace", "{{name}}\xCC\x81 {{name}}", Json{{"name", "N"}},
       "{{name}}\xCC\x81 N"},
      {"an accent before the opening brace", decomposedE + "{{name}}", Json{{"name", "N"}}, decomposedE + "N"},
      {"not UTF-8: byte for byte", "\xFF{{name}}" + decomposedE, Json{{"name", "N"}}, "\xFFN" + decomposedE},
  };
  expectFills(cases);
}

// The same rule written the slow way: a match is any stretch that starts and ends where the
// text splits cleanly (a code point that never combines with what is before it, or an end)
// and whose NFC form is the placeholder's; leftmost first, without overlapping.
std::string fillTheSlowWay(std::string text, const std::vector<std::pair<std::string, std::string>>& entries) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  auto normalized = [&](const std::string& utf8) {
    std::string out;
    UErrorCode error = U_ZERO_ERROR;
    nfc->normalize(icu::UnicodeString::fromUTF8(utf8), error).toUTF8String(out);
    return out;
  };
  auto clean = [&](const std::string& t, std::size_t at) {
    if (at == 0 || at == t.size()) return true;
    if ((static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) return false;  // inside a code point
    UChar32 c;
    int32_t i = static_cast<int32_t>(at);
    U8_NEXT(reinterpret_cast<const uint8_t*>(t.data()), i, static_cast<int32_t>(t.size()), c);
    return nfc->hasBoundaryBefore(c) != 0;
  };
  for (const auto& [key, value] : entries) {
    const std::string needle = normalized("{{" + key + "}}");
    std::string out;
    std::size_t copied = 0;
    for (std::size_t begin = 0; begin < text.size(); ++begin) {
      if (begin < copied || !clean(text, begin)) continue;
      for (std::size_t end = begin + 1; end <= text.size(); ++end) {
        if (clean(text, end) && normalized(text.substr(begin, end - begin)) == needle) {
          out += text.substr(copied, begin - copied) + value;
          copied = end;
          break;
        }
      }
    }
    text = out + text.substr(copied);
  }
  return text;
}

// Random texts of braces, letters, accents (precomposed, decomposed, out of order), singletons
// that NFC replaces and conjoining jamo, against the slow way.
TEST(RewardablePopupController, CanonicalMatchingAgreesWithTheSlowWay) {
  std::mt19937 random(17);
  const std::vector<std::string> pieces = {"{{", "}}", "{", "}", "a", "e", "\xC3\xA9", "\xCC\x81", "\xCC\xA3",
                                           "\xE2\x84\xA6", "\xCE\xA9", "\xEF\xA4\x80", "\xE1\x84\x80",
                                           "\xE1\x85\xA1", "\xEA\xB0\x80", " "};
  auto pick = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    return text;
  };
  for (int round = 0; round < 1500; ++round) {
    Json offer = Json::object();
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t i = 0, count = 1 + random() % 3; i < count; ++i) {
      std::string key = pick(1 + random() % 3);
      if (offer.contains(key)) continue;
      offer[key] = pick(random() % 3);
    }
    for (const auto& [key, value] : offer.items()) entries.emplace_back(key, value.get<std::string>());
    std::string html;
    for (std::size_t i = 0, count = random() % 6; i < count; ++i)
      html += random() % 2 ? "{{" + entries[random() % entries.size()].first + "}}" : pick(random() % 4);
    ASSERT_EQ(fill(html, offer), fillTheSlowWay(html, entries)) << html;
  }
}

// The bound leaves out one filling, not the keys after it.
TEST(RewardablePopupController, AFillingPastTheBoundIsLeftOutAlone) {
  const std::string huge(5u << 20, 'x');
  EXPECT_EQ(fill("{{a}}|{{b}}", Json{{"a", huge}, {"b", "B"}}), "{{a}}|B");
  EXPECT_EQ(fill("{{a}}|{{z}}|{{y}}", Json{{"a", "A"}, {"y", "Y"}, {"z", huge}}), "A|{{z}}|Y");
  // Within the bound it goes in: 64 times a template of 100 KiB is 6.25 MiB.
  const std::string page = "{{a}}" + std::string(100u << 10, '.');
  EXPECT_EQ(fill(page, Json{{"a", huge}}).size(), page.size() - 5 + huge.size());
}

TEST(RewardablePopupController, ADoublingChainStopsAtTheBound) {
  // Each value holds the next key's placeholder twice: 40 keys would double the page 40 times.
  Json offer = Json::object();
  auto key = [](int i) { return "k" + std::string(i < 10 ? "0" : "") + std::to_string(i); };
  for (int i = 0; i < 40; ++i) offer[key(i)] = "{{" + key(i + 1) + "}}{{" + key(i + 1) + "}}";
  const std::string html = "<html>{{k00}}</html>";
  const std::string filled = fill(html, offer);
  EXPECT_LE(filled.size(), RewardablePopupController::kMinimumTextBound);
  EXPECT_GT(filled.size(), RewardablePopupController::kMinimumTextBound / 4);  // it did fill up to near the bound
  EXPECT_TRUE(filled.starts_with("<html>{{k"));
  EXPECT_TRUE(filled.ends_with("}}</html>"));
  EXPECT_EQ(html, "<html>{{k00}}</html>");
}

}  // namespace
}  // namespace velantrix

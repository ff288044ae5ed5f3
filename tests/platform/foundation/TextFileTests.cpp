// Reading a file as text with its encoding detected.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/TextFile.h"
#include "support/TestEnvironment.h"

namespace platform {
namespace {

struct TextCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  std::string name;
  std::string bytes;
  std::optional<std::string> text;  // none: an encoding error
};

class TextFileTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextFileTest, DetectsTheEncoding) {
  const auto& c = GetParam();
  std::string path = testsupport::makeTempDir("text") + "/page.html";
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the read. Binary mode keeps them unchanged.
  std::ofstream(path, std::ios::binary) << c.bytes;
  ErrorPtr error;
  auto text = readTextFile(path, &error);
  EXPECT_EQ(text, c.text);
  if (!c.text) {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), cocoaerror::kFileReadInapplicableStringEncoding);
  }
}

// Results are UTF-8 without the byte order mark. FF FE 00 00 marks UTF-32LE but also starts with
// the UTF-16LE mark FF FE, so the longer mark has to be tried first. Bytes without a mark must be
// valid UTF-8, which a lone E9 is not. Texts with zero bytes need an explicit length, or they
// would end early.
INSTANTIATE_TEST_SUITE_P(
    Encodings, TextFileTest,
    ::testing::Values(TextCase{"Utf8", "<p>caf\xC3\xA9</p>", "<p>caf\xC3\xA9</p>"},
                      TextCase{"Utf8Mark", "\xEF\xBB\xBFhi", "hi"},
                      TextCase{"Empty", "", ""},
                      TextCase{"Utf16LE", std::string("\xFF\xFEh\0\xE9\0", 6), "h\xC3\xA9"},
                      TextCase{"Utf16BE", std::string("\xFE\xFF\0h\0\xE9", 6), "h\xC3\xA9"},
                      TextCase{"Utf32LE", std::string("\xFF\xFE\0\0h\0\0\0", 8), "h"},
                      TextCase{"Latin1", "caf\xE9", std::nullopt},
                      TextCase{"LoneSurrogateUtf16", std::string("\xFF\xFE\x00\xD8", 4), std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(TextFileErrorsTest, MissingFileAndFolder) {
  ErrorPtr error;
  EXPECT_FALSE(readTextFile(testsupport::testRoot() + "/none.html", &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), kCocoaErrorDomain);
  EXPECT_EQ(error->code(), cocoaerror::kFileReadNoSuchFile);
  // A folder exists but cannot be read as text, so its code differs from that of a missing file.
  EXPECT_FALSE(readTextFile(testsupport::testRoot(), &error));
  EXPECT_EQ(error->code(), cocoaerror::kFileReadUnknown);
}

}  // namespace
}  // namespace platform

// Reading a movie's duration and size from its header, against files written by the fixture.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "platform/media/MovieFile.h"
#include "support/MP4Files.h"
#include "support/TestEnvironment.h"

namespace platform {
namespace {

using testsupport::MP4Shape;

// Returns the path so that a call can sit directly inside readMovieFileInfo. The open is checked
// with EXPECT because ASSERT needs a function that returns void.
std::string writeBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// One movie to write and what must be read back. The name becomes part of the test's name, so it
// has to be unique and made of letters and digits.
struct ReadCase {
  std::string name;
  MP4Shape shape;
  double seconds;  // NaN: indefinite
  MediaSize size;
};

// Starts from the default shape and applies one edit, so a case states only what differs. The
// parameter is a plain function pointer, which means the lambdas passed in cannot capture
// anything.
MP4Shape with(void (*edit)(MP4Shape&)) {
  MP4Shape shape;
  edit(shape);
  return shape;
}

class MovieFileReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MovieFileReadTest, ReadsDurationAndSize) {
  const auto& c = GetParam();
  std::string path = testsupport::writeMP4File(testsupport::makeTempDir("movie") + "/v.mp4", c.shape);
  ErrorPtr error;
  auto info = readMovieFileInfo(path, &error);
  ASSERT_TRUE(info) << error->debugDescription();
  EXPECT_EQ(error, nullptr);
  // NaN is unequal even to itself, so the indefinite cases need their own branch instead of a
  // comparison with c.seconds.
  if (std::isnan(c.seconds)) {
    EXPECT_TRUE(info->duration.indefinite);
    EXPECT_TRUE(std::isnan(info->duration.seconds()));
  } else {
    EXPECT_DOUBLE_EQ(info->duration.seconds(), c.seconds);
    EXPECT_EQ(info->duration.timescale, static_cast<std::int32_t>(c.shape.timescale));
  }
  EXPECT_EQ(info->naturalSize, c.size);
}

// The default shape is a 30 second movie of 1080 by 1920, which is where the expected values of
// cases that leave those fields alone come from. With a sound track first, the size must still be
// that of the picture track; with a quarter turn, the stored 1920 by 1080 is reported as 1080 by
// 1920.
INSTANTIATE_TEST_SUITE_P(
    Files, MovieFileReadTest,
    ::testing::Values(
        ReadCase{"PortraitMP4", MP4Shape{}, 30.0, {1080, 1920}},
        ReadCase{"ShortLandscape", with([](MP4Shape& s) { s.durationSeconds = 2.5, s.width = 640, s.height = 360; }), 2.5, {640, 360}},
        ReadCase{"QuickTimeMOV", with([](MP4Shape& s) { s.quickTime = true, s.timescale = 30000; }), 30.0, {1080, 1920}},
        ReadCase{"LargeHeaders", with([](MP4Shape& s) { s.largeHeaders = true, s.durationSeconds = 15; }), 15.0, {1080, 1920}},
        ReadCase{"MovieHeaderAfterMediaData", with([](MP4Shape& s) { s.movieHeaderLast = true; }), 30.0, {1080, 1920}},
        ReadCase{"SoundTrackFirst", with([](MP4Shape& s) { s.audioTrack = true, s.width = 320, s.height = 240; }), 30.0, {320, 240}},
        ReadCase{"SoundOnly", with([](MP4Shape& s) { s.audioTrack = true, s.width = 0, s.height = 0; }), 30.0, {0, 0}},
        ReadCase{"QuarterTurnSwapsSize", with([](MP4Shape& s) { s.quarterTurn = true, s.width = 1920, s.height = 1080; }), 30.0, {1080, 1920}},
        ReadCase{"Indefinite", with([](MP4Shape& s) { s.indefiniteDuration = true; }), NAN, {1080, 1920}},
        ReadCase{"IndefiniteLarge", with([](MP4Shape& s) { s.indefiniteDuration = true, s.largeHeaders = true; }), NAN, {1080, 1920}}),
    [](const auto& info) { return info.param.name; });

TEST(MovieFileTest, LargeSizeBoxesAndSizeZeroLastBoxAreFollowed) {
  std::string bytes = testsupport::mp4Bytes(MP4Shape{.movieHeaderLast = true});
  // The mdat (second box) rewritten with a 64-bit size, the moov (last) with size 0 = "to the end".
  std::size_t ftypSize = static_cast<unsigned char>(bytes[3]);
  // An 8-byte header followed by the 2048 bytes of media data the fixture writes.
  std::string mdat = bytes.substr(ftypSize, 8 + 2048);
  std::string moov = bytes.substr(ftypSize + mdat.size());
  // A size field of 1 means that the real size follows the type as 8 bytes. Here that is 0x0810 =
  // 2064: a 16-byte header plus 2048 bytes of data. The explicit lengths are needed because the
  // literals contain zero bytes, at which a plain conversion would stop.
  std::string large = std::string("\0\0\0\1mdat", 8) + std::string("\0\0\0\0\0\0\x08\x10", 8) + mdat.substr(8);
  std::string open = std::string("\0\0\0\0", 4) + moov.substr(4);
  auto info = readMovieFileInfo(writeBytes(testsupport::makeTempDir("movie") + "/v.mp4", bytes.substr(0, ftypSize) + large + open));
  ASSERT_TRUE(info);
  EXPECT_DOUBLE_EQ(info->duration.seconds(), 30.0);
}

// One file that must be refused, with the error domain and code that tell why.
struct FailCase {
  std::string name;
  std::string bytes;  // empty with missing = true: no file at all
  bool missing;
  const char* domain;
  long code;
};

// Overwrites bytes at an offset from the start of a box's payload (negative: into its header).
std::string patched(std::string bytes, const std::string& fourCC, long offsetInPayload, std::string value) {
  // The payload begins right after the four type characters. An offset of -8 therefore lands 4
  // bytes before the type, on the box's size field.
  auto at = static_cast<long>(bytes.find(fourCC)) + 4 + offsetInPayload;
  bytes.replace(static_cast<std::size_t>(at), value.size(), value);
  return bytes;
}

class MovieFileFailTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(MovieFileFailTest, FailsWithTheReason) {
  const auto& c = GetParam();
  std::string path = testsupport::makeTempDir("movie") + "/v.mp4";
  if (!c.missing) writeBytes(path, c.bytes);
  ErrorPtr error;
  EXPECT_FALSE(readMovieFileInfo(path, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), c.domain);
  EXPECT_EQ(error->code(), c.code);
}

// The valid movie that the cutting and patching cases below start from.
const std::string kGood = testsupport::mp4Bytes();

// Content that does not begin like a movie is not recognized, while a file with a proper first box
// and a fault further on fails to parse; NoMovieHeader keeps just that first box. ZeroTimescale
// skips 4 bytes of version and flags and two 4-byte times to reach the timescale.
// ChildRunsPastParent gives the tkhd box a size of 0x4000 = 16384 bytes, more than its parent
// holds.
INSTANTIATE_TEST_SUITE_P(
    Files, MovieFileFailTest,
    ::testing::Values(
        FailCase{"Missing", "", true, kURLErrorDomain, urlerror::kFileDoesNotExist},
        FailCase{"Empty", "", false, kMediaErrorDomain, mediaerror::kFileFormatNotRecognized},
        FailCase{"Text", "STANDIN-MEDIA 1\nduration=30\n", false, kMediaErrorDomain, mediaerror::kFileFormatNotRecognized},
        FailCase{"PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false, kMediaErrorDomain, mediaerror::kFileFormatNotRecognized},
        FailCase{"TruncatedInMovieHeader", kGood.substr(0, 200), false, kMediaErrorDomain, mediaerror::kFileFailedToParse},
        FailCase{"NoMovieHeader", kGood.substr(0, static_cast<unsigned char>(kGood[3])), false, kMediaErrorDomain, mediaerror::kFileFailedToParse},
        FailCase{"ZeroTimescale", patched(kGood, "mvhd", 4 + 8, std::string(4, '\0')), false, kMediaErrorDomain, mediaerror::kFileFailedToParse},
        FailCase{"ChildRunsPastParent", patched(kGood, "tkhd", -8, std::string("\0\0\x40\0", 4)), false, kMediaErrorDomain, mediaerror::kFileFailedToParse},
        FailCase{"UnknownHeaderVersion", patched(kGood, "mvhd", 0, std::string("\x07", 1)), false, kMediaErrorDomain, mediaerror::kFileFailedToParse}),
    [](const auto& info) { return info.param.name; });

TEST(MediaTimeTest, SecondsAndEquality) {
  EXPECT_DOUBLE_EQ(MediaTime::make(1'000'000'000, MediaTime::kNanosecondTimescale).seconds(), 1.0);
  // Five 0.2 s steps in nanoseconds are exactly one second.
  EXPECT_EQ(MediaTime::make(5 * 200'000'000LL, MediaTime::kNanosecondTimescale).seconds(), 1.0);
  EXPECT_TRUE(std::isnan(MediaTime::indefiniteTime().seconds()));
  EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
  // Equality goes by the time meant, not by the stored numbers: 1/2 and 300/600 are both half a
  // second.
  EXPECT_EQ(MediaTime::make(1, 2), MediaTime::make(300, 600));
  EXPECT_FALSE(MediaTime::make(1, 2) == MediaTime::indefiniteTime());
  EXPECT_EQ(MediaTime::fromSeconds(1.5).nanoseconds(), 1'500'000'000);
  // 18000 units at 600 per second are 30 seconds.
  EXPECT_EQ(MediaTime::make(18000, 600).nanoseconds(), 30'000'000'000);
  EXPECT_FALSE(MediaTime::fromSeconds(NAN).isValid());
}

}  // namespace
}  // namespace platform

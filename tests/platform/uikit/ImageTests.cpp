/*
 * Builds tiny PNG, GIF and JPEG headers by hand and checks what the image decoder makes of them.
 * The helper functions return byte strings that hold little more than the size fields, so a test
 * can set, damage or cut exactly the bytes it is about. Most go through decode(), which wraps them
 * as data; one test goes through files instead. Input that is not a usable image gives a null
 * pointer, not an image of size zero.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/uikit/Image.h"
#include "support/TestEnvironment.h"

namespace platform {
namespace {

// Writes the lowest `bytes` bytes of v with the highest first, the order PNG and JPEG use: be(640,
// 2) gives 02 80. Higher bytes that don't fit are dropped.
std::string be(std::uint32_t v, int bytes) {
  std::string out;
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  return out;
}

// The signature and one IHDR chunk, 33 bytes in all. The chunk length of 13 covers two 4-byte
// sizes and five more bytes. The checksum is left at zero, so these images load only as long as
// the decoder does not verify it.
std::string png(std::uint32_t width, std::uint32_t height) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13, 4) + "IHDR" + be(width, 4) + be(height, 4) +
         std::string("\x08\x02\x00\x00\x00", 5) + be(0, 4);
}

// GIF stores its sizes with the low byte first, unlike the other two formats: a width of 300
// becomes 2C 01.
std::string gif(std::uint16_t width, std::uint16_t height, const char* version = "89a") {
  std::string out = std::string("GIF") + version;
  out += static_cast<char>(width & 0xFF);
  out += static_cast<char>(width >> 8);
  out += static_cast<char>(height & 0xFF);
  out += static_cast<char>(height >> 8);
  return out + std::string("\x00\x00\x00", 3);
}

// SOI, an APP0 segment of `app0Padding` bytes, fill bytes, then a frame header with `sof`.
std::string jpeg(std::uint16_t width, std::uint16_t height, std::uint8_t sof = 0xC0, std::size_t app0Padding = 14) {
  std::string out("\xFF\xD8", 2);
  // A segment's length counts its own two bytes but not the marker, so 14 bytes of padding are
  // announced as 16. A reader steps over the segment by that number.
  out += std::string("\xFF\xE0", 2) + be(static_cast<std::uint32_t>(app0Padding + 2), 2) + std::string(app0Padding, 'j');
  out += std::string("\xFF\xFF", 2);  // a fill byte before the marker
  out += static_cast<char>(sof);
  // The height comes before the width in a JPEG frame header, so the test sizes differ in both
  // directions to reveal a swap.
  out += be(17, 2) + std::string("\x08", 1) + be(height, 2) + be(width, 2) + std::string(12, '\0');
  return out + std::string("\xFF\xD9", 2);
}

std::shared_ptr<Image> decode(const std::string& bytes) { return Image::fromData(dataFromString(bytes)); }

TEST(ImageTest, ReadsFormatAndPixelSizeFromTheHeader) {
  struct Case {
    const char* name;
    std::string bytes;
    Image::Format format;
    double width, height;
  };
  const std::vector<Case> cases = {
      {"png", png(640, 480), Image::Format::PNG, 640, 480},
      {"gif89a", gif(300, 2), Image::Format::GIF, 300, 2},
      {"gif87a", gif(1, 65535, "87a"), Image::Format::GIF, 1, 65535},
      {"jpeg baseline", jpeg(1024, 768), Image::Format::JPEG, 1024, 768},
      {"jpeg progressive", jpeg(8, 9, 0xC2), Image::Format::JPEG, 8, 9},
      {"jpeg after a large metadata segment", jpeg(33, 44, 0xC0, 60000), Image::Format::JPEG, 33, 44},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode(c.bytes);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format(), c.format);
    EXPECT_DOUBLE_EQ(image->width(), c.width);
    EXPECT_DOUBLE_EQ(image->height(), c.height);
  }
}

TEST(ImageTest, AnythingElseIsNoImage) {
  std::string badChunk = png(10, 10);
  // Offset 12 is the first letter of the chunk name, after 8 bytes of signature and 4 of length.
  badChunk[12] = 'X';  // the first chunk must be IHDR
  // 0x80000000 is 2^31, one more than the largest size PNG allows.
  std::string hugePng = png(0x80000000u, 1);
  std::string huffmanFirst = jpeg(10, 10, 0xC4);  // a table segment is no frame header
  std::string scanFirst("\xFF\xD8\xFF\xDA\x00\x02", 6);
  // The cuts end inside a field: 20 bytes of PNG hold the width but not the height, 8 bytes of GIF
  // likewise, and 24 bytes of JPEG stop after the first byte of the frame's length.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"text", "hello, not an image"},
      {"png signature only", std::string("\x89PNG\r\n\x1a\n", 8)},
      {"png cut in IHDR", png(10, 10).substr(0, 20)},
      {"png zero width", png(0, 10)},
      {"png beyond 2^31", hugePng},
      {"png without IHDR first", badChunk},
      {"gif zero height", gif(10, 0)},
      {"gif unknown version", gif(10, 10, "90a")},
      {"gif cut", gif(10, 10).substr(0, 8)},
      {"jpeg zero size", jpeg(0, 0)},
      {"jpeg without a frame", huffmanFirst},
      {"jpeg scan first", scanFirst},
      {"jpeg SOI only", std::string("\xFF\xD8", 2)},
      {"jpeg segment past the end", std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6)},
      {"jpeg cut in the frame", jpeg(10, 10).substr(0, 24)},
      {"mp4-like", std::string("\x00\x00\x00\x18" "ftypmp42", 12)},
  };
  for (const auto& [name, bytes] : cases) EXPECT_EQ(decode(bytes), nullptr) << name;
}

TEST(ImageTest, FromFileReadsTheSameAndRefusesMissingFilesAndFolders) {
  const std::string dir = testsupport::makeTempDir("image");
  const std::string path = dir + "/a.jpg";
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before it is read back.
  std::ofstream(path, std::ios::binary) << jpeg(12, 34);
  auto image = Image::fromFile(path);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format(), Image::Format::JPEG);
  EXPECT_DOUBLE_EQ(image->width(), 12);
  EXPECT_DOUBLE_EQ(image->height(), 34);

  // The name ends in .png but the content decides, so plain text is refused.
  std::ofstream(dir + "/b.png", std::ios::binary) << "plain text";
  EXPECT_EQ(Image::fromFile(dir + "/b.png"), nullptr);
  EXPECT_EQ(Image::fromFile(dir + "/missing.png"), nullptr);
  EXPECT_EQ(Image::fromFile(dir), nullptr);
  EXPECT_EQ(Image::fromFile(""), nullptr);
}

TEST(ImageTest, RandomAndCutHeadersNeverReadOutOfBounds) {
  std::mt19937 rng(7);
  const std::vector<std::string> seeds = {png(5, 5), gif(5, 5), jpeg(5, 5), jpeg(5, 5, 0xC0, 300)};
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = seeds[static_cast<std::size_t>(i) % seeds.size()];
    // Both ends of the range are included, so a header may be cut to nothing or left whole.
    bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size())(rng));
    // Changes one byte in odd rounds. The check for empty comes first because the index is taken
    // modulo the size, which must not be zero.
    if (!bytes.empty() && i % 2) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    auto image = decode(bytes);
    // A damaged header may still be readable, so either result is accepted. An image that does
    // come back must have a positive width and height.
    if (image) {
      EXPECT_GT(image->width(), 0);
      EXPECT_GT(image->height(), 0);
    }
  }
}

}  // namespace
}  // namespace platform

/*
 * Reads the format and pixel size of PNG, JPEG and GIF images from their headers without decoding
 * pixels. fromData and fromFile each wrap their source in a ReadAt, so the same parsers serve
 * memory and disk. readHeader returns the first parser's match, and an unrecognized header or a
 * zero side gives a null image.
 */
#include "platform/uikit/Image.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

namespace platform {

namespace {

// Random access to the bytes of a file or a buffer: fills `out` with `size` bytes at `offset`,
// false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t size, std::uint8_t* out)>;

struct Header {
  Image::Format format;
  std::uint32_t width;
  std::uint32_t height;
};

// The bytes 01 02 give 258 here and 513 in le16.
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t le16(const std::uint8_t* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }
std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }

// Signature, then the IHDR chunk, which must come first.
std::optional<Header> readPNG(const ReadAt& read) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t b[24];
  // The 24 bytes are the signature (8), the chunk length (4) and type (4), then width (4) and
  // height (4).
  if (!read(0, sizeof b, b)) return std::nullopt;
  for (std::size_t i = 0; i < 8; ++i) {
    if (b[i] != kSignature[i]) return std::nullopt;
  }
  if (be32(b + 8) != 13 || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return std::nullopt;
  const std::uint32_t width = be32(b + 16), height = be32(b + 20);
  // PNG limits each side to 2^31 - 1.
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return std::nullopt;
  return Header{Image::Format::PNG, width, height};
}

// "GIF87a" or "GIF89a", then the logical screen size (little-endian).
std::optional<Header> readGIF(const ReadAt& read) {
  std::uint8_t b[10];
  if (!read(0, sizeof b, b)) return std::nullopt;
  if (b[0] != 'G' || b[1] != 'I' || b[2] != 'F' || b[3] != '8' || (b[4] != '7' && b[4] != '9') || b[5] != 'a') {
    return std::nullopt;
  }
  return Header{Image::Format::GIF, le16(b + 6), le16(b + 8)};
}

// SOI, then the segments up to the first start-of-frame, which holds the size. Segments are
// skipped by their lengths, so large metadata blocks are never read.
std::optional<Header> readJPEG(const ReadAt& read) {
  std::uint8_t b[2];
  if (!read(0, 2, b) || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::uint64_t at = 2;
  for (;;) {
    std::uint8_t byte;
    if (!read(at, 1, &byte) || byte != 0xFF) return std::nullopt;
    do {  // fill bytes
      if (!read(++at, 1, &byte)) return std::nullopt;
    } while (byte == 0xFF);
    const std::uint8_t marker = byte;
    // The loop above left the offset on the marker byte; this moves it to the length field, or to
    // the next marker if this one has no length.
    ++at;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;          // no length
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame first
    std::uint8_t len[2];
    if (!read(at, 2, len)) return std::nullopt;
    const std::uint32_t length = be16(len);
    // The length includes its own two bytes, so a smaller value is malformed.
    if (length < 2) return std::nullopt;
    // C4, C8 and CC fall inside the range but do not start a frame: they are the Huffman table, a
    // reserved code and the arithmetic coding table.
    const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      std::uint8_t frame[5];  // precision, height, width
      // 7 is the two length bytes plus the five read here.
      if (length < 7 || !read(at + 2, sizeof frame, frame)) return std::nullopt;
      // Height is stored before width, hence the offsets 3 and 1.
      return Header{Image::Format::JPEG, be16(frame + 3), be16(frame + 1)};
    }
    // With a marker at offset 2 the length field is at 4, so a length of 16 leads to the next
    // marker at 20.
    at += length;
  }
}

std::optional<Header> readHeader(const ReadAt& read) {
  if (auto png = readPNG(read)) return png;
  if (auto jpeg = readJPEG(read)) return jpeg;
  return readGIF(read);
}

}  // namespace

std::shared_ptr<Image> Image::fromData(const Data& data) {
  const ReadAt read = [&data](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
    // Subtracting after the first check avoids the overflow that offset + size could have.
    if (offset > data.size() || size > data.size() - offset) return false;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), size, out);
    return true;
  };
  const auto header = readHeader(read);
  if (!header || header->width == 0 || header->height == 0) return nullptr;
  return std::shared_ptr<Image>(new Image(header->format, header->width, header->height));
}

std::shared_ptr<Image> Image::fromFile(const std::string& path) {
  try {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return nullptr;
    // Closes the file on each way out, including an exception thrown while parsing.
    struct Closer {
      std::FILE* f;
      ~Closer() { std::fclose(f); }
    } closer{file};
    const ReadAt read = [file](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
      // off_t is signed, so a larger offset could turn negative in the cast.
      if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
      if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
      return std::fread(out, 1, size, file) == size;
    };
    const auto header = readHeader(read);
    if (!header || header->width == 0 || header->height == 0) return nullptr;
    return std::shared_ptr<Image>(new Image(header->format, header->width, header->height));
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<Image> Image::named(const std::string& name, const Bundle& bundle) {
  std::optional<std::string> path = bundle.pathForResource(name, "png");
  // Second try with the name as given, which covers names that already carry their extension.
  if (!path) path = bundle.pathForResource(name);
  if (!path) return nullptr;
  auto image = fromFile(*path);
  if (image) image->name_ = name;
  return image;
}

}  // namespace platform

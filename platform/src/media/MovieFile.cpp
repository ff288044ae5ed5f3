/*
 * Reads a movie's duration and display size from its box structure, leaving the media data unread.
 * read() hops over the top-level boxes on disk until it meets moov, loads that payload and hands
 * it to parseMovie(), which walks the nested boxes in memory. Box sizes are checked against the
 * bytes left in their parent before they are used. A Failure pointer travels beside the result:
 * null means the file could not be opened or measured, otherwise it names the media error, and
 * readMovieFileInfo() turns either into the caller's error.
 */
#include "platform/media/MovieFile.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// A movie header beyond this is not something a creative carries; refuse it rather than load it.
constexpr std::uint64_t kMaxMovieHeaderBytes = 64ull * 1024 * 1024;

struct Failure {
  long code;
  const char* message;
};

constexpr Failure kNotRecognized{mediaerror::kFileFormatNotRecognized, "Cannot Open: the file is not an MP4 or MOV movie."};
constexpr Failure kDamaged{mediaerror::kFileFailedToParse, "Cannot Open: the movie's header cannot be read."};

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }
std::int32_t fixed32(const std::uint8_t* p) { return static_cast<std::int32_t>(be32(p)); }

bool isFourCC(const std::uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7e) return false;
  return true;
}

// Boxes that may open an MP4 or QuickTime file.
bool isLeadingBox(std::string_view type) {
  static constexpr std::array<std::string_view, 9> kTypes{"ftyp", "moov", "mdat", "free", "skip",
                                                         "wide", "pnot", "uuid", "styp"};
  for (auto t : kTypes)
    if (t == type) return true;
  return false;
}

// A view into the buffer it was cut from, for type and payload alike, so that buffer must outlive
// the Box.
struct Box {
  std::string_view type;
  const std::uint8_t* payload;
  std::size_t size;  // of the payload
};

// The child boxes of a payload held in memory; false when one runs past its parent.
bool children(const std::uint8_t* data, std::size_t size, std::vector<Box>& out) {
  std::size_t offset = 0;
  while (offset < size) {
    if (size - offset < 8) return false;
    const std::uint8_t* p = data + offset;
    std::uint64_t boxSize = be32(p);
    std::size_t header = 8;
    // A size of 1 means that a 64-bit size follows the type, and 0 that the box runs to the end of
    // its parent.
    if (boxSize == 1) {
      if (size - offset < 16) return false;
      boxSize = be64(p + 8);
      header = 16;
    } else if (boxSize == 0) {
      boxSize = size - offset;
    }
    // The size counts the header too, so one below it would make the payload length wrap; a size
    // of 24 with an 8-byte header leaves 16. Comparing with size - offset, instead of adding to
    // offset, cannot overflow even for a 64-bit size.
    if (!isFourCC(p + 4) || boxSize < header || boxSize > size - offset) return false;
    out.push_back(Box{std::string_view(reinterpret_cast<const char*>(p + 4), 4), p + header,
                      static_cast<std::size_t>(boxSize - header)});
    offset += static_cast<std::size_t>(boxSize);
  }
  return true;
}

// The first match wins. The result points into the vector and is lost when that grows or ends.
const Box* find(const std::vector<Box>& boxes, std::string_view type) {
  for (const auto& box : boxes)
    if (box.type == type) return &box;
  return nullptr;
}

struct Track {
  bool isVideo = false;
  MediaSize size;
};

// tkhd: version, flags, then times and ids (32- or 64-bit), then the matrix, width and height.
bool readTrackHeader(const Box& tkhd, MediaSize& size) {
  if (tkhd.size < 4) return false;
  // The 64-bit times of version 1 move the matrix from byte 40 to byte 52. With 36 bytes of matrix
  // and 8 of width and height, the payload needs at least 84 or 96 bytes.
  std::size_t matrixAt = tkhd.payload[0] == 1 ? 4 + 8 + 8 + 4 + 4 + 8 + 8 + 2 + 2 + 2 + 2
                                              : 4 + 4 + 4 + 4 + 4 + 4 + 8 + 2 + 2 + 2 + 2;
  if (tkhd.payload[0] > 1 || tkhd.size < matrixAt + 36 + 8) return false;
  const std::uint8_t* m = tkhd.payload + matrixAt;
  // These are 16.16 fixed point, so 0x00010000 reads as 1.0. The matrix entries are signed because
  // a turn may hold -1. With a = 0 and b = 1, a 1920x1080 track comes out as 1080x1920.
  double a = fixed32(m) / 65536.0, b = fixed32(m + 4) / 65536.0;
  double width = be32(m + 36) / 65536.0, height = be32(m + 40) / 65536.0;
  // A quarter turn (a = 0, b = +-1) shows the track on its side.
  if (std::fabs(b) > std::fabs(a)) std::swap(width, height);
  size = MediaSize{width, height};
  return true;
}

// A missing or short tkhd fails the track and, through parseMovie(), the movie. A missing mdia or
// hdlr only leaves isVideo false.
bool readTrack(const Box& trak, Track& track) {
  std::vector<Box> boxes;
  if (!children(trak.payload, trak.size, boxes)) return false;
  const Box* tkhd = find(boxes, "tkhd");
  if (!tkhd || !readTrackHeader(*tkhd, track.size)) return false;
  if (const Box* mdia = find(boxes, "mdia")) {
    std::vector<Box> media;
    if (!children(mdia->payload, mdia->size, media)) return false;
    // hdlr: version, flags, pre-defined, then the handler type.
    if (const Box* hdlr = find(media, "hdlr"); hdlr && hdlr->size >= 12)
      track.isVideo = std::string_view(reinterpret_cast<const char*>(hdlr->payload + 8), 4) == "vide";
  }
  return true;
}

// mvhd: version, flags, then creation and modification times, timescale and duration.
bool readMovieHeader(const Box& mvhd, MediaTime& duration) {
  if (mvhd.size < 4 || mvhd.payload[0] > 1) return false;
  bool wide = mvhd.payload[0] == 1;
  if (mvhd.size < (wide ? 4 + 8 + 8 + 4 + 8u : 4 + 4 + 4 + 4 + 4u)) return false;
  // Steps over the version, the flags and two times, to byte 20 in the wide form and byte 12 in
  // the other, where the timescale stands.
  const std::uint8_t* p = mvhd.payload + 4 + (wide ? 16 : 8);
  std::uint32_t timescale = be32(p);
  std::uint64_t value = wide ? be64(p + 4) : be32(p + 4);
  bool unknown = wide ? value == std::numeric_limits<std::uint64_t>::max()
                      : value == std::numeric_limits<std::uint32_t>::max();
  // MediaTime takes a signed 32-bit timescale and divides by it, so zero and anything above
  // INT32_MAX are refused, even when the duration is unknown.
  if (timescale == 0 || timescale > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    return false;
  if (unknown) {
    duration = MediaTime::indefiniteTime();
    return true;
  }
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  // A value of 3000 at timescale 600 is 5 s.
  duration = MediaTime::make(static_cast<std::int64_t>(value), static_cast<std::int32_t>(timescale));
  return true;
}

std::optional<MovieFileInfo> parseMovie(const std::vector<std::uint8_t>& moov, const Failure*& failure) {
  failure = &kDamaged;
  std::vector<Box> boxes;
  if (!children(moov.data(), moov.size(), boxes)) return std::nullopt;
  const Box* mvhd = find(boxes, "mvhd");
  MovieFileInfo info;
  if (!mvhd || !readMovieHeader(*mvhd, info.duration)) return std::nullopt;
  std::optional<MediaSize> anySized;
  for (const auto& box : boxes) {
    if (box.type != "trak") continue;
    Track track;
    if (!readTrack(box, track)) return std::nullopt;
    // The first video track settles the size and ends the search, so tracks after it are not
    // checked. Until then, anySized remembers the first other track with a positive size.
    if (track.isVideo) {
      info.naturalSize = track.size;
      return info;
    }
    if (!anySized && track.size.width > 0 && track.size.height > 0) anySized = track.size;
  }
  // A file whose handler boxes are missing still shows its sized track.
  if (anySized) info.naturalSize = *anySized;
  return info;
}

// failure follows the progress: null until the file's length is known, kNotRecognized until a
// first box has passed, kDamaged from then on. An early return therefore carries the right reason
// without setting it.
std::optional<MovieFileInfo> read(const std::string& path, const Failure*& failure) {
  failure = nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  if (end < 0) return std::nullopt;
  const std::uint64_t fileSize = static_cast<std::uint64_t>(end);

  failure = &kNotRecognized;
  std::uint64_t offset = 0;
  bool first = true;
  while (offset < fileSize) {
    std::uint8_t header[16];
    if (fileSize - offset < 8) return std::nullopt;
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(header), 8)) return std::nullopt;
    std::uint64_t boxSize = be32(header);
    std::uint64_t headerSize = 8;
    if (boxSize == 1) {
      // The stream already stands after the first 8 bytes, so this read continues with the 64-bit
      // size.
      if (fileSize - offset < 16 || !in.read(reinterpret_cast<char*>(header + 8), 8)) return std::nullopt;
      boxSize = be64(header + 8);
      headerSize = 16;
    } else if (boxSize == 0) {
      boxSize = fileSize - offset;
    }
    std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
    bool sane = isFourCC(header + 4) && boxSize >= headerSize && boxSize <= fileSize - offset;
    if (first && (!sane || !isLeadingBox(type))) return std::nullopt;  // not a movie file at all
    first = false;
    failure = &kDamaged;
    if (!sane) return std::nullopt;
    if (type == "moov") {
      std::uint64_t payload = boxSize - headerSize;
      // Checked before the vector is allocated, so a huge claimed size costs no memory.
      if (payload > kMaxMovieHeaderBytes) return std::nullopt;
      std::vector<std::uint8_t> moov(static_cast<std::size_t>(payload));
      // No seek is needed: the header reads, of 8 or 16 bytes, left the stream at the payload.
      if (!in.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(payload))) return std::nullopt;
      return parseMovie(moov, failure);
    }
    // A large mdat ahead of moov is skipped without being read. A sane box is at least 8 bytes
    // long and ends within the file, so the loop moves forward and offset cannot pass fileSize.
    offset += boxSize;
  }
  failure = first ? &kNotRecognized : &kDamaged;  // empty file, or no movie header
  return std::nullopt;
}

}  // namespace

std::optional<MovieFileInfo> readMovieFileInfo(const std::string& path, ErrorPtr* error) {
  const Failure* failure = nullptr;
  auto info = read(path, failure);
  // Callers may pass a null error; on success the pointer's target is left as it was.
  if (!info && error) {
    if (!failure)
      *error = makeError(kURLErrorDomain, urlerror::kFileDoesNotExist, "The requested URL was not found on this server.",
                         {{"path", path}});
    else
      *error = makeError(kMediaErrorDomain, failure->code, failure->message, {{"path", path}});
  }
  return info;
}

}  // namespace platform

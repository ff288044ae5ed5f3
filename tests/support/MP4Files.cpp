/*
 * Builds MP4 bytes from the inside out: each function fills a Writer with one box's payload, and
 * box() puts the size and type in front once the payload's length is known. mp4Bytes joins the
 * finished strings into tracks, the movie box and the file, and writeMP4File stores the result.
 * The MP4Shape is passed down unchanged, so the header boxes agree on timescale and duration.
 */
#include "support/MP4Files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>

namespace testsupport {

namespace {

// Appends big-endian fields to a string. The wider writers split the value and write the high half
// first, so u32(600) gives 00 00 02 58.
class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { u8(v >> 8), u8(v & 0xff); }
  void u32(std::uint32_t v) { u16(v >> 16), u16(v & 0xffff); }
  void u64(std::uint64_t v) { u32(static_cast<std::uint32_t>(v >> 32)), u32(static_cast<std::uint32_t>(v)); }
  void fourCC(const char* type) { out_.append(type, 4); }
  void zeros(std::size_t n) { out_.append(n, '\0'); }
  void bytes(const std::string& b) { out_ += b; }
  const std::string& str() const { return out_; }

 private:
  std::string out_;
};

// The size field counts its own four bytes and the type's four, so an empty payload gives a box of
// size 8.
std::string box(const char* type, const std::string& payload) {
  Writer w;
  w.u32(static_cast<std::uint32_t>(payload.size() + 8));
  w.fourCC(type);
  w.bytes(payload);
  return w.str();
}

std::string container(const char* type, std::initializer_list<std::string> kids) {
  std::string payload;
  for (const auto& kid : kids) payload += kid;
  return box(type, payload);
}

// Version and flags of a full box.
void fullHeader(Writer& w, std::uint8_t version, std::uint32_t flags = 0) {
  w.u8(version);
  w.u8(static_cast<std::uint8_t>(flags >> 16)), w.u16(static_cast<std::uint16_t>(flags & 0xffff));
}

void matrix(Writer& w, bool quarterTurn) {
  // a b u / c d v / x y w in 16.16 (u, v, w in 2.30).
  std::int32_t a = quarterTurn ? 0 : 0x10000, b = quarterTurn ? 0x10000 : 0;
  // The cast to unsigned in the loop keeps the two's complement bits: -1.0 is written as ffff0000.
  std::int32_t c = quarterTurn ? -0x10000 : 0, d = quarterTurn ? 0 : 0x10000;
  for (std::int32_t v : {a, b, 0, c, d, 0, 0, 0, 0x40000000}) w.u32(static_cast<std::uint32_t>(v));
}

// The duration in timescale units: 30.0 s at 600 is 18000. An indefinite duration is all ones in
// the width the header version uses, 64 or 32 bits.
std::uint64_t durationValue(const MP4Shape& shape) {
  if (shape.indefiniteDuration) return shape.largeHeaders ? ~std::uint64_t{0} : 0xffffffffu;
  return static_cast<std::uint64_t>(std::llround(shape.durationSeconds * shape.timescale));
}

void times(Writer& w, bool wide) {
  if (wide) w.u64(0), w.u64(0);
  else w.u32(0), w.u32(0);
}

// nextTrack must be above every track id in use; mp4Bytes passes its counter after the last track
// has taken one.
std::string mvhd(const MP4Shape& shape, std::uint32_t nextTrack) {
  Writer w;
  fullHeader(w, shape.largeHeaders ? 1 : 0);
  times(w, shape.largeHeaders);
  w.u32(shape.timescale);
  if (shape.largeHeaders) w.u64(durationValue(shape));
  else w.u32(static_cast<std::uint32_t>(durationValue(shape)));
  w.u32(0x00010000);  // rate 1.0
  w.u16(0x0100);      // volume 1.0
  w.zeros(10);
  matrix(w, false);
  w.zeros(24);
  w.u32(nextTrack);
  return box("mvhd", w.str());
}

std::string tkhd(const MP4Shape& shape, std::uint32_t id, bool video) {
  Writer w;
  fullHeader(w, shape.largeHeaders ? 1 : 0, 0x000003);  // enabled, in movie
  times(w, shape.largeHeaders);
  w.u32(id);
  w.u32(0);
  if (shape.largeHeaders) w.u64(durationValue(shape));
  else w.u32(static_cast<std::uint32_t>(durationValue(shape)));
  w.zeros(8);
  w.u16(0), w.u16(0);
  // Volume 1.0 for sound, 0 for video.
  w.u16(video ? 0 : 0x0100);
  w.u16(0);
  matrix(w, video && shape.quarterTurn);
  // Width and height are 16.16 fixed point: 1080 becomes 0x04380000.
  w.u32(video ? shape.width << 16 : 0);
  w.u32(video ? shape.height << 16 : 0);
  return box("tkhd", w.str());
}

std::string mdhd(const MP4Shape& shape) {
  Writer w;
  // This box stays at version 0 even with largeHeaders, so its times and duration are 32 bits
  // wide.
  fullHeader(w, 0);
  times(w, false);
  w.u32(shape.timescale);
  w.u32(shape.indefiniteDuration ? 0xffffffffu : static_cast<std::uint32_t>(durationValue(shape)));
  w.u16(0x55c4);  // language "und"
  w.u16(0);
  return box("mdhd", w.str());
}

std::string hdlr(bool video) {
  Writer w;
  fullHeader(w, 0);
  w.u32(0);
  w.fourCC(video ? "vide" : "soun");
  w.zeros(12);
  // The explicit length 13 takes in the literal's terminating zero, which ends the name in the
  // box.
  w.bytes(video ? std::string("VideoHandler", 13) : std::string("SoundHandler", 13));
  return box("hdlr", w.str());
}

// A table with no entries. The count is zero, so nothing follows it; "stsz" needs one more field
// ahead of the count.
std::string emptyTable(const char* type, bool sampleSizes = false) {
  Writer w;
  fullHeader(w, 0);
  if (sampleSizes) w.u32(0);  // stsz: sample size before the count
  w.u32(0);
  return box(type, w.str());
}

std::string minf(bool video) {
  Writer mediaHeader;
  fullHeader(mediaHeader, 0, video ? 1 : 0);
  mediaHeader.zeros(video ? 8 : 4);
  Writer dref;
  fullHeader(dref, 0);
  dref.u32(1);
  Writer url;
  fullHeader(url, 0, 1);  // the media is in this file
  dref.bytes(box("url ", url.str()));
  return container("minf", {box(video ? "vmhd" : "smhd", mediaHeader.str()),
                            container("dinf", {box("dref", dref.str())}),
                            container("stbl", {emptyTable("stsd"), emptyTable("stts"), emptyTable("stsc"),
                                               emptyTable("stsz", true), emptyTable("stco")})});
}

std::string trak(const MP4Shape& shape, std::uint32_t id, bool video) {
  return container("trak", {tkhd(shape, id, video), container("mdia", {mdhd(shape), hdlr(video), minf(video)})});
}

}  // namespace

std::string mp4Bytes(const MP4Shape& shape) {
  Writer ftyp;
  ftyp.fourCC(shape.quickTime ? "qt  " : "isom");
  ftyp.u32(shape.quickTime ? 0x20050300 : 0x200);
  if (shape.quickTime) {
    ftyp.fourCC("qt  ");
  } else {
    for (const char* brand : {"isom", "iso2", "mp41"}) ftyp.fourCC(brand);
  }

  std::string tracks;
  // Ids follow the order of writing. With both tracks, sound is 1, video is 2 and "mvhd" gets 3;
  // with video alone, video is 1 and "mvhd" gets 2.
  std::uint32_t id = 1;
  if (shape.audioTrack) tracks += trak(shape, id++, false);
  if (shape.width > 0 || shape.height > 0) tracks += trak(shape, id++, true);
  std::string moov = box("moov", mvhd(shape, id) + tracks);

  std::string mdat = box("mdat", std::string(shape.mediaDataBytes, '\x5a'));
  std::string head = box("ftyp", ftyp.str());
  // All sample tables are empty and hold no offsets into "mdat", so the boxes can change places
  // without any other edit.
  return shape.movieHeaderLast ? head + mdat + moov : head + moov + box("free", "") + mdat;
}

std::string writeMP4File(const std::string& path, const MP4Shape& shape) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string bytes = mp4Bytes(shape);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "writeMP4File: cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

}  // namespace testsupport

#pragma once
// Small, well-formed MP4 and MOV files for tests and the demo ad server: an "ftyp", a "moov"
// with "mvhd" and one "trak" per track ("tkhd", "mdia" with "mdhd", "hdlr", "minf" and empty
// sample tables), and an "mdat" of filler bytes. A few kilobytes; nothing in them decodes.
#include <cstdint>
#include <string>

namespace testsupport {

struct MP4Shape {
  double durationSeconds = 30.0;
  std::uint32_t timescale = 600;
  // The video track's size; 0 x 0 writes no video track.
  std::uint32_t width = 1080;
  std::uint32_t height = 1920;
  bool audioTrack = false;       // a sound track too (before the video one)
  bool quickTime = false;        // a MOV file: the "qt  " brand
  bool largeHeaders = false;     // version 1 (64-bit) "mvhd" and "tkhd" boxes
  bool indefiniteDuration = false;
  bool quarterTurn = false;      // the video track's matrix turns it by 90 degrees
  bool movieHeaderLast = false;  // "mdat" before "moov", as many encoders write it
  std::uint32_t mediaDataBytes = 2048;
};

// The file's bytes.
std::string mp4Bytes(const MP4Shape& shape = {});
// Writes mp4Bytes(shape) to path (the folder must exist); returns path. Aborts on failure.
std::string writeMP4File(const std::string& path, const MP4Shape& shape = {});

}  // namespace testsupport

#pragma once
// Facts about a movie file read from its header: an MP4 (ISO base media) or QuickTime (MOV)
// file's "moov" box with its "mvhd" and the video track's "tkhd". Nothing is decoded; the media
// data ("mdat") is never read, wherever it lies in the file. Stateless, callable from any thread.
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/media/MediaTime.h"

namespace platform {

inline constexpr const char* kMediaErrorDomain = "AVFoundationErrorDomain";
namespace mediaerror {
inline constexpr long kFileFormatNotRecognized = -11828;  // not an MP4 or MOV file at all
inline constexpr long kFileFailedToParse = -11829;        // one, but its header is damaged
}  // namespace mediaerror

struct MovieFileInfo {
  // The movie's duration (mvhd) at its own timescale; indefinite when the header says so.
  MediaTime duration;
  // The first video track's size (tkhd) as shown, that is with a quarter-turn track matrix
  // applied; zero for a file without a video track.
  MediaSize naturalSize;
};

// Absent when the file is missing or unreadable (URL-error domain, urlerror::kFileDoesNotExist), is no
// MP4 or MOV file (kFileFormatNotRecognized), or has no readable movie header: boxes running
// past the end of the file, no "moov" or "mvhd", a zero timescale (kFileFailedToParse). The
// reason goes to *error when given.
std::optional<MovieFileInfo> readMovieFileInfo(const std::string& path, ErrorPtr* error = nullptr);

}  // namespace platform

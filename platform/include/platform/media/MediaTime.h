#pragma once
// A point or span of media time as a rational number (value / timescale), the OS's media time.
// Player times use the timescale 1'000'000'000 (nanoseconds), so 0.2 s steps are exact and a
// tick at 5 x 0.2 s reads 1.0 s, not 0.9999... Plain value type.
#include <cstdint>
#include <limits>

#include "platform/uikit/Geometry.h"

namespace platform {

struct MediaTime {
  static constexpr std::int32_t kNanosecondTimescale = 1'000'000'000;

  std::int64_t value = 0;
  std::int32_t timescale = 0;  // 0: invalid
  bool indefinite = false;

  static constexpr MediaTime zero() { return MediaTime{0, 1, false}; }
  static constexpr MediaTime invalid() { return MediaTime{0, 0, false}; }
  static constexpr MediaTime indefiniteTime() { return MediaTime{0, 0, true}; }
  static constexpr MediaTime make(std::int64_t value, std::int32_t timescale) {
    return MediaTime{value, timescale, false};
  }
  // Rounded to whole nanoseconds; a non-finite or negative-overflowing value gives invalid().
  static MediaTime fromSeconds(double seconds);

  bool isValid() const { return indefinite || timescale > 0; }
  bool isNumeric() const { return !indefinite && timescale > 0; }
  // value / timescale; NaN for an invalid or indefinite time (as the OS gives).
  double seconds() const {
    if (!isNumeric()) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) / static_cast<double>(timescale);
  }
  // The time in whole nanoseconds (truncated towards zero); numeric times only.
  std::int64_t nanoseconds() const;

  // Same rational value (1/2 == 2/4); indefinite equals indefinite; invalid equals invalid.
  bool operator==(const MediaTime& other) const;
};

// A presentation (pixel) size of a video: the platform's size type.
using MediaSize = Size;

}  // namespace platform

/*
 * Converts between seconds, a value over a timescale and nanoseconds, widening integer products to
 * 128 bits.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <numeric>

namespace platform {

namespace {
__extension__ typedef __int128 Int128;
}  // namespace

MediaTime MediaTime::fromSeconds(double seconds) {
  if (!std::isfinite(seconds)) return invalid();
  double ns = std::round(seconds * kNanosecondTimescale);
  // The bound lies just under 2^63, about 9.22e18, so the cast below stays defined; 1.5 s gives
  // 1500000000.
  if (ns >= 9.2e18 || ns <= -9.2e18) return invalid();
  return make(static_cast<std::int64_t>(ns), kNanosecondTimescale);
}

std::int64_t MediaTime::nanoseconds() const {
  if (!isNumeric()) return 0;
  if (timescale == kNanosecondTimescale) return value;
  // value * 1e9 / timescale without overflowing for the values media files hold.
  Int128 scaled = static_cast<Int128>(value) * kNanosecondTimescale / timescale;
  if (scaled > INT64_MAX) return INT64_MAX;
  if (scaled < INT64_MIN) return INT64_MIN;
  return static_cast<std::int64_t>(scaled);
}

bool MediaTime::operator==(const MediaTime& other) const {
  // Equality compares instants, not fields: 1/2 equals 500/1000, since both cross products are
  // 1000.
  if (indefinite || other.indefinite) return indefinite == other.indefinite;
  if (!isNumeric() || !other.isNumeric()) return isNumeric() == other.isNumeric();
  return static_cast<Int128>(value) * other.timescale == static_cast<Int128>(other.value) * timescale;
}

}  // namespace platform

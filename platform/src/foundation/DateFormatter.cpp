/*
 * Turns seconds since 1970 into text by a pattern of letters. The public methods differ just in
 * choosing local time or UTC, and formatNow takes its seconds from Clock; all end up in
 * formatWith. That function splits the time into whole seconds and milliseconds, breaks the
 * seconds into calendar fields, then walks the pattern one run of equal characters at a time. A
 * time it cannot represent gives an empty string.
 */
#include "platform/foundation/DateFormatter.h"

#include <cmath>
#include <cstdint>
#include <ctime>

#include "platform/foundation/Clock.h"

namespace platform {

namespace {

// The sign goes before the padding and is not counted in minDigits, so -5 with two digits gives
// "-05".
void appendNumber(std::string& out, long long value, std::size_t minDigits) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  if (digits.size() < minDigits) out.append(minDigits - digits.size(), '0');
  out += digits;
}

std::string formatWith(double seconds, std::string_view pattern, bool utc) {
  if (!std::isfinite(seconds)) return "";
  // Whole milliseconds, as the OS's formatter works in them: 9:05:07.042 gives ".0420".
  const double totalMillis = std::floor(std::round(seconds * 1e6) / 1e3);
  // Floor, not truncation, keeps the milliseconds at 0 to 999 before 1970 as well: -0.5 becomes
  // second -1 plus 500 ms.
  const double wholeSeconds = std::floor(totalMillis / 1000.0);
  // Checked before the cast, since converting an out-of-range double to an integer is undefined.
  // The bound is about 2.12 billion years, so tm_year still fits an int.
  if (wholeSeconds < -6.7e16 || wholeSeconds > 6.7e16) return "";
  const auto millis = static_cast<long long>(totalMillis - wholeSeconds * 1000.0);
  const auto time = static_cast<std::time_t>(wholeSeconds);
  std::tm tm{};
  if ((utc ? ::gmtime_r(&time, &tm) : ::localtime_r(&time, &tm)) == nullptr) return "";

  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\'') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {  // "''" is one quote
        out += '\'';
        i += 2;
        continue;
      }
      // Quoted text up to the closing quote; inside it "''" is a quote too.
      ++i;
      // A quote that is never closed makes the rest of the pattern literal.
      while (i < pattern.size()) {
        if (pattern[i] == '\'') {
          if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
            out += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out += pattern[i++];
      }
      continue;
    }
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    // Longer runs add nothing here: "MMM" in March gives "03", not a name.
    const std::size_t pad = run >= 2 ? 2 : 1;
    switch (c) {
      case 'y': {
        const long long year = tm.tm_year + 1900LL;
        // Just "yy" shortens the year: 2024 gives "24", while "y" gives "2024" and "yyyyy" gives
        // "02024".
        if (run == 2) appendNumber(out, year % 100, 2);
        else appendNumber(out, year, run);
        break;
      }
      case 'M': appendNumber(out, tm.tm_mon + 1, pad); break;
      case 'd': appendNumber(out, tm.tm_mday, pad); break;
      case 'H': appendNumber(out, tm.tm_hour, pad); break;
      // Hours 0 and 12 both show as 12, and 13 shows as 1.
      case 'h': appendNumber(out, tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, pad); break;
      case 'm': appendNumber(out, tm.tm_min, pad); break;
      case 's': appendNumber(out, tm.tm_sec, pad); break;
      case 'a': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
      case 'S': {
        // Milliseconds, cut or padded with zeros to the number of letters.
        std::string digits;
        appendNumber(digits, millis, 3);
        // 42 ms is "042" by now, so "S" gives "0", "SS" gives "04" and "SSSSS" gives "04200".
        if (run <= 3) digits.resize(run);
        else digits.append(run - 3, '0');
        out += digits;
        break;
      }
      default: out.append(run, c); break;
    }
    i += run;
  }
  return out;
}

}  // namespace

std::string DateFormatter::format(double secondsSince1970, std::string_view pattern) {
  return formatWith(secondsSince1970, pattern, false);
}

std::string DateFormatter::formatUTC(double secondsSince1970, std::string_view pattern) {
  return formatWith(secondsSince1970, pattern, true);
}

std::string DateFormatter::formatNow(std::string_view pattern) { return format(Clock::wallNow(), pattern); }

}  // namespace platform

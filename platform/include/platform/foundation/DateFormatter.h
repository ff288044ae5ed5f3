#pragma once
// Formats dates (seconds since 1970) in the device's local time with a subset of the OS's
// date patterns. Stateless and thread-safe.
//
// Pattern letters: "yyyy" (year, at least four digits), "yy" (two digits), "y" (the year as is),
// "MM"/"M" (month), "dd"/"d" (day), "HH"/"H" (hour 0-23), "hh"/"h" (hour 1-12), "mm"/"m",
// "ss"/"s", "S…" (fractional seconds, as many digits as letters, truncated), "a" (AM/PM).
// A doubled letter pads with zeros to two digits, a single one does not. Text between single
// quotes is literal ("''" is a quote); any other character is copied as is.
#include <string>
#include <string_view>

namespace platform {

class DateFormatter {
 public:
  // The date in local time (the process's time zone, $TZ included).
  static std::string format(double secondsSince1970, std::string_view pattern);
  // The same in UTC (tests, logs that need a fixed zone).
  static std::string formatUTC(double secondsSince1970, std::string_view pattern);
  // Clock::wallNow() formatted in local time.
  static std::string formatNow(std::string_view pattern);
};

}  // namespace platform

#pragma once
// Text helpers offered to hosts. Stateless; callable from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace velantrix {

// Percent-encodes the text with the URL-query allowed set: ASCII letters and digits,
// - . _ ~ ! $ & ' ( ) * + , ; = : @ / ? stay; every other byte of the UTF-8 text becomes
// "%" + two upper-case hex digits. A "%" is not allowed, so an escaped text is escaped again
// ("%20" gives "%2520"). Absent when the text is not valid UTF-8.
// The kit does not encode its own ad-server requests with this: it encodes each inserted value.
std::optional<std::string> urlEncodedString(std::string_view text);

}  // namespace velantrix

#include "platform/foundation/JSON.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kMaxDepth = 512;
constexpr const char* kReadMessage = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
constexpr const char* kWriteMessage = "The data couldn\u2019t be written because it isn\u2019t in the correct format.";

JSONParseResult parseFailure(const std::string& reason) {
  return {std::nullopt,
          makeError(kCocoaErrorDomain, cocoaerror::kPropertyListRead, kReadMessage, {{"NSDebugDescription", reason}})};
}

// Bytes in the sequence a UTF-8 lead byte starts; 0 for a byte that starts none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// nlohmann's reason quotes the bytes it read ("last read: 'tr\xC3'"), which may stop inside a
// character of a valid text. The quote is cut back to the last whole character, and anything
// else ill-formed is replaced, so the reason can always be sent on.
std::string readerReason(std::string reason) {
  constexpr std::string_view kQuote = "last read: '";
  if (const std::size_t open = reason.find(kQuote); open != std::string::npos) {
    const std::size_t start = open + kQuote.size();
    std::size_t end = reason.find("'; expected", start);
    if (end == std::string::npos) end = reason.rfind('\'');
    if (end != std::string::npos && end > start) {
      std::size_t lead = end;
      while (lead > start && end - lead < 4 && (static_cast<unsigned char>(reason[lead - 1]) & 0xC0) == 0x80) --lead;
      if (lead > start) {
        --lead;
        const std::size_t need = sequenceLength(static_cast<unsigned char>(reason[lead]));
        if (need > 1 && end - lead < need) reason.erase(lead, end - lead);
      }
    }
  }
  return replacingInvalidUTF8(reason);
}

JSONSerialization::WriteResult writeFailure(const std::string& reason) {
  return {std::nullopt,
          makeError(kCocoaErrorDomain, cocoaerror::kPropertyListWrite, kWriteMessage, {{"NSDebugDescription", reason}})};
}

enum class Encoding { UTF8, UTF16LE, UTF16BE, UTF32LE, UTF32BE };

// The BOM, else the pattern of zero bytes in the first four: a JSON text starts with ASCII.
Encoding detectEncoding(const std::uint8_t* p, std::size_t n, std::size_t& bomLength) {
  bomLength = 0;
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    bomLength = 3;
    return Encoding::UTF8;
  }
  if (n >= 4 && p[0] == 0x00 && p[1] == 0x00 && p[2] == 0xFE && p[3] == 0xFF) {
    bomLength = 4;
    return Encoding::UTF32BE;
  }
  if (n >= 4 && p[0] == 0xFF && p[1] == 0xFE && p[2] == 0x00 && p[3] == 0x00) {
    bomLength = 4;
    return Encoding::UTF32LE;
  }
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    bomLength = 2;
    return Encoding::UTF16BE;
  }
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    bomLength = 2;
    return Encoding::UTF16LE;
  }
  if (n >= 4) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] != 0) return Encoding::UTF32BE;
    if (p[0] != 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) return Encoding::UTF32LE;
  }
  if (n >= 2) {
    if (p[0] == 0 && p[1] != 0) return Encoding::UTF16BE;
    if (p[0] != 0 && p[1] == 0) return Encoding::UTF16LE;
  }
  return Encoding::UTF8;
}

void appendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool convertUTF16(const std::uint8_t* p, std::size_t n, bool bigEndian, std::string& out) {
  if (n % 2 != 0) return false;
  out.reserve(n / 2);
  auto unit = [&](std::size_t i) -> std::uint32_t {
    return bigEndian ? (std::uint32_t{p[i]} << 8) | p[i + 1] : (std::uint32_t{p[i + 1]} << 8) | p[i];
  };
  for (std::size_t i = 0; i < n; i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 2 >= n) return false;
      const std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    appendUTF8(out, cp);
  }
  return true;
}

bool convertUTF32(const std::uint8_t* p, std::size_t n, bool bigEndian, std::string& out) {
  if (n % 4 != 0) return false;
  out.reserve(n / 4);
  for (std::size_t i = 0; i < n; i += 4) {
    const std::uint32_t cp =
        bigEndian ? (std::uint32_t{p[i]} << 24) | (std::uint32_t{p[i + 1]} << 16) | (std::uint32_t{p[i + 2]} << 8) | p[i + 3]
                  : (std::uint32_t{p[i + 3]} << 24) | (std::uint32_t{p[i + 2]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i];
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    appendUTF8(out, cp);
  }
  return true;
}

// Counts nesting outside strings, so that a deep text is refused before a tree is built
// (copying or printing a very deep tree recurses).
bool depthWithinLimit(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxDepth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

// The text after its one byte-order mark, which the caller has already taken off.
// The value of a number literal written with a fraction or an exponent when that value is a
// whole number inside the 64-bit range (magnitude up to 2^64 - 1, or 2^63 when negative).
// Judged on the digits, since the double cannot tell "5.0000000000000001" from 5, nor
// "9223372036854775807.0" from 2^63.
struct WholeNumber {
  bool negative;
  std::uint64_t magnitude;
};

std::optional<WholeNumber> wholeNumber(std::string_view literal) {
  constexpr long long kExponentCap = 1'000'000'000;  // far beyond any 64-bit value either way
  std::size_t i = 0;
  const auto digitAt = [&](std::size_t at) { return at < literal.size() && literal[at] >= '0' && literal[at] <= '9'; };
  const bool negative = i < literal.size() && literal[i] == '-';
  if (negative) ++i;
  std::string digits;
  long long scale = 0;  // value = digits * 10^scale
  while (digitAt(i)) digits += literal[i++];
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    while (digitAt(i)) {
      digits += literal[i++];
      --scale;
    }
  }
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) negativeExponent = literal[i++] == '-';
    long long exponent = 0;
    while (digitAt(i)) exponent = std::min(exponent * 10 + (literal[i++] - '0'), kExponentCap);
    scale += negativeExponent ? -exponent : exponent;
  }
  if (i != literal.size() || digits.empty()) return std::nullopt;

  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return WholeNumber{negative, 0};
  std::size_t last = digits.find_last_not_of('0');
  scale += static_cast<long long>(digits.size() - 1 - last);
  if (scale < 0) return std::nullopt;  // a non-zero digit after the point
  if (static_cast<long long>(last - first + 1) + scale > 20) return std::nullopt;
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t k = first; k <= last; ++k) {
    const auto digit = static_cast<std::uint64_t>(digits[k] - '0');
    if (magnitude > (kMax - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  for (long long k = 0; k < scale; ++k) {
    if (magnitude > kMax / 10) return std::nullopt;
    magnitude *= 10;
  }
  if (negative && magnitude > (std::uint64_t{1} << 63)) return std::nullopt;
  return WholeNumber{negative, magnitude};
}

// nlohmann's tree, except that a number whose text is a whole 64-bit value ("5.0", "1e2",
// "9223372036854775807.0") is an integer, as "5" is. So every float in a parsed tree is a
// number that no 64-bit integer holds exactly: a fraction, out of range, or a negative zero
// ("-0.0", "-0e3"), whose sign an integer would lose.
class TreeBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;

  bool number_float(Json::number_float_t value, const Json::string_t& literal) {
    if (const auto whole = wholeNumber(literal); whole && !(whole->negative && whole->magnitude == 0)) {
      if (!whole->negative) return number_unsigned(whole->magnitude);
      // -2^63 itself: negate in the unsigned type, where it cannot overflow.
      return number_integer(static_cast<Json::number_integer_t>(0 - whole->magnitude));
    }
    return json_sax_dom_parser::number_float(value, literal);
  }
};

JSONParseResult parseUTF8(std::string_view text) {
  // nlohmann skips a UTF-8 mark of its own, so a second one would pass unseen.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    return parseFailure("Invalid value around character 0: more than one byte order mark.");
  if (!isValidUTF8(text)) return parseFailure("Unable to convert data to string around the invalid UTF-8 bytes.");
  // nlohmann takes a NUL for the end of the input, so whatever follows one would be ignored.
  // A NUL is never valid JSON (not even inside a string, where it must be escaped).
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return parseFailure("Invalid character (NUL) around character " + std::to_string(nul) + ".");
  if (!depthWithinLimit(text)) return parseFailure("Too many nested arrays or dictionaries (more than 512 levels).");
  try {
    Json value;
    TreeBuilder builder(value, /*allow_exceptions=*/true);
    Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/false);
    if (!value.is_object() && !value.is_array())
      return parseFailure("JSON text did not start with array or object and option to allow fragments not set.");
    return {std::move(value), nullptr};
  } catch (const Json::exception& e) {
    return parseFailure(readerReason(e.what()));
  } catch (const std::exception& e) {
    return parseFailure(readerReason(e.what()));
  }
}

}  // namespace

namespace JSONSerialization {

JSONParseResult parse(const Data& data) {
  if (data.empty()) return parseFailure("Unable to parse empty data.");
  std::size_t bom = 0;
  const Encoding encoding = detectEncoding(data.data(), data.size(), bom);
  const std::uint8_t* body = data.data() + bom;
  const std::size_t length = data.size() - bom;
  if (encoding == Encoding::UTF8)
    return parseUTF8(std::string_view(reinterpret_cast<const char*>(body), length));
  std::string converted;
  const bool ok = (encoding == Encoding::UTF16LE || encoding == Encoding::UTF16BE)
                      ? convertUTF16(body, length, encoding == Encoding::UTF16BE, converted)
                      : convertUTF32(body, length, encoding == Encoding::UTF32BE, converted);
  if (!ok) return parseFailure("Unable to convert data to string: the text is not valid UTF-16 or UTF-32.");
  return parseUTF8(converted);
}

JSONParseResult parse(std::string_view utf8) {
  return parse(Data(reinterpret_cast<const std::uint8_t*>(utf8.data()),
                    reinterpret_cast<const std::uint8_t*>(utf8.data()) + utf8.size()));
}

namespace {

// Checked without recursion, so a deep tree built in code is refused, not a stack overflow.
ErrorPtr checkWritable(const Json& value) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    switch (node->type()) {
      case Json::value_t::object:
      case Json::value_t::array:
        if (depth > kMaxDepth) return writeFailure("Too many nested arrays or dictionaries (more than 512 levels).").error;
        if (node->is_object()) {
          for (const auto& [key, child] : node->items()) {
            if (!isValidUTF8(key)) return writeFailure("Invalid UTF-8 in a dictionary key.").error;
            pending.emplace_back(&child, depth + 1);
          }
        } else {
          for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
        }
        break;
      case Json::value_t::string:
        if (!isValidUTF8(node->get_ref<const std::string&>())) return writeFailure("Invalid UTF-8 in a string.").error;
        break;
      case Json::value_t::number_float:
        if (!std::isfinite(node->get<double>()))
          return writeFailure("Invalid number value (NaN or infinity) in JSON write.").error;
        break;
      case Json::value_t::binary:
      case Json::value_t::discarded:
        return writeFailure("Invalid type in JSON write.").error;
      default:
        break;
    }
  }
  return nullptr;
}

// Depth is at most 512 here (checked first), so recursion is bounded.
void appendPretty(std::string& out, const Json& value, std::size_t indent) {
  const auto newline = [&](std::size_t level) {
    out += '\n';
    out.append(level * 2, ' ');
  };
  if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, child] : value.items()) {
      if (!first) out += ',';
      first = false;
      newline(indent + 1);
      out += Json(key).dump();
      out += " : ";
      appendPretty(out, child, indent + 1);
    }
    newline(indent);
    out += '}';
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& child : value) {
      if (!first) out += ',';
      first = false;
      newline(indent + 1);
      appendPretty(out, child, indent + 1);
    }
    newline(indent);
    out += ']';
  } else {
    out += value.dump();
  }
}

}  // namespace

WriteResult write(const Json& value) {
  if (auto error = checkWritable(value)) return {std::nullopt, std::move(error)};
  try {
    return {value.dump(), nullptr};
  } catch (const std::exception& e) {
    return writeFailure(e.what());
  }
}

WriteResult writePrettyPrinted(const Json& value) {
  if (auto error = checkWritable(value)) return {std::nullopt, std::move(error)};
  try {
    std::string out;
    appendPretty(out, value, 0);
    return {std::move(out), nullptr};
  } catch (const std::exception& e) {
    return writeFailure(e.what());
  }
}

}  // namespace JSONSerialization

bool isValidUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;  // continuation byte, overlong lead (C0, C1) or beyond U+10FFFF
    }
    if (i + extra >= n) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return false;  // overlong
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;                                 // surrogate
    if (cp > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

std::string replacingInvalidUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const std::size_t length = sequenceLength(p[i]);
    std::size_t good = length == 0 ? 0 : 1;  // bytes of the sequence that are in place so far
    for (; good > 0 && good < length && i + good < n; ++good) {
      const unsigned char c = p[i + good];
      // The second byte's range rules out overlongs, surrogates and values above U+10FFFF.
      unsigned char low = 0x80, high = 0xBF;
      if (good == 1) {
        if (p[i] == 0xE0) low = 0xA0;
        else if (p[i] == 0xED) high = 0x9F;
        else if (p[i] == 0xF0) low = 0x90;
        else if (p[i] == 0xF4) high = 0x8F;
      }
      if (c < low || c > high) break;
    }
    if (length != 0 && good == length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

}  // namespace platform

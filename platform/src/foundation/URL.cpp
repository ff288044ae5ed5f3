/*
 * Splits and checks URL text by the grammar of RFC 3986, and percent-encodes and decodes text.
 * parse() cuts off the fragment and query from the end, then the scheme and authority from the
 * front, and what remains is the path; the pieces are kept encoded, and path() decodes on request.
 * fileURL() encodes a file path and sends it through parse(). plainHTTPSPath() is a shortcut that
 * finds the path of simple https URLs without building a URL.
 */
#include "platform/foundation/URL.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "platform/foundation/JSON.h"

namespace platform {

namespace {

constexpr bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
constexpr bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
constexpr bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}
constexpr bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// The caller must have checked the character with isHex(); others would fall to the last line and
// give a meaningless number.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Every character outside pchar must be a well-formed escape; `extra` lists further allowed ones.
bool validComponent(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: in "a%4" i is 1 and 3 >= 3 refuses it, while "a%41"
      // has size 4 and passes.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (isPchar(c) || extra.find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

bool validScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return false;
  for (char c : s)
    if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return false;
  return true;
}

// host = IP-literal / IPv4address / reg-name; reg-name covers IPv4 text.
bool validHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    // "[]" is refused here, which also means inner has a first character to look at.
    if (host.size() < 3 || host.back() != ']') return false;
    const std::string_view inner = host.substr(1, host.size() - 2);
    if (inner.front() == 'v' || inner.front() == 'V') {  // IPvFuture
      const auto dot = inner.find('.');
      // At least one hex digit must stand between the "v" and the dot: "v1.x" has its dot at 2,
      // "v.x" at 1.
      if (dot == std::string_view::npos || dot < 2 || dot + 1 == inner.size()) return false;
      for (std::size_t i = 1; i < dot; ++i)
        if (!isHex(inner[i])) return false;
      for (std::size_t i = dot + 1; i < inner.size(); ++i)
        if (!(isUnreserved(inner[i]) || isSubDelim(inner[i]) || inner[i] == ':')) return false;
      return true;
    }
    bool sawColon = false;
    for (char c : inner) {
      if (c == ':') sawColon = true;
      else if (!(isHex(c) || c == '.')) return false;
    }
    return sawColon;
  }
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '%') {
      if (i + 2 >= host.size() || !isHex(host[i + 1]) || !isHex(host[i + 2])) return false;
      i += 2;
    } else if (!(isUnreserved(c) || isSubDelim(c))) {
      return false;
    }
  }
  return true;
}

// Works byte by byte, so a two-byte UTF-8 character becomes two escapes. None of the sets below
// allows "%", so text that is already encoded gets encoded again: "%41" becomes "%2541".
std::string encodeExcept(std::string_view text, bool (*allowed)(char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and the shift below would index
    // before the table.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80 && allowed(ch)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// Leaves "&" and "=" alone, so it suits a query that is already put together.
bool queryAllowed(char c) { return isPchar(c) || c == '/' || c == '?'; }
bool pathAllowed(char c) { return isPchar(c) && c != ';'; }  // the OS's path set leaves ";" out
bool fileURLPathAllowed(char c) { return pathAllowed(c) || c == '/'; }
// "/" is not in this set, so a slash inside a segment becomes "%2F" and cannot split it.
bool pathSegmentAllowed(char c) { return isPchar(c); }
// "&", "=" and "+" are encoded, so a name or value cannot end its pair early.
bool queryComponentAllowed(char c) { return isUnreserved(c); }

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Only the characters RFC 3986 allows anywhere: unreserved, reserved and "%".
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte >= 0x7F) return std::nullopt;
    if (!(isUnreserved(ch) || isSubDelim(ch) || ch == ':' || ch == '/' || ch == '?' || ch == '#' ||
          ch == '[' || ch == ']' || ch == '@' || ch == '%'))
      return std::nullopt;
  }

  URL url;
  url.text_ = std::string(text);
  std::string_view rest = text;

  // Fragment and query first: they end the reference.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment goes before the query because it may hold a "?" of its own. A second "#" ends
    // up in here and is refused.
    const std::string_view fragment = rest.substr(hash + 1);
    if (!validComponent(fragment, "/?")) return std::nullopt;
    url.fragment_ = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    const std::string_view query = rest.substr(mark + 1);
    if (!validComponent(query, "/?")) return std::nullopt;
    url.query_ = std::string(query);
    rest = rest.substr(0, mark);
  }

  // A ":" before the first "/" starts a scheme; without a valid scheme the first segment of a
  // relative reference may not hold a ":".
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    // In "a/b:c" the colon comes after the slash and belongs to the path.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || colon < slash) {
      const std::string_view scheme = rest.substr(0, colon);
      if (!validScheme(scheme)) return std::nullopt;
      url.scheme_.reserve(scheme.size());
      // Schemes are compared without regard to case, so "HTTPS" is stored as "https"; text_ keeps
      // the given spelling.
      for (char c : scheme) url.scheme_ += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      rest = rest.substr(colon + 1);
    }
  }

  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    const auto end = rest.find('/');
    // Without a "/" end is npos, so the authority takes the whole rest and the path is empty.
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      // validComponent() accepts "@" as a path character, so the second test is what refuses
      // "a@b@host".
      if (!validComponent(userinfo, "") || userinfo.find('@') != std::string_view::npos) return std::nullopt;
      authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    const auto close = authority.rfind(']');
    const auto portColon = authority.rfind(':');
    // A colon counts as the port's only after the bracket: "[::1]:8080" has "]" at 4 and its last
    // colon at 5, "[::1]" has its last colon at 2.
    if (portColon != std::string_view::npos && (close == std::string_view::npos || portColon > close)) {
      host = authority.substr(0, portColon);
      const std::string_view port = authority.substr(portColon + 1);
      // "host:" is accepted and leaves the port unset.
      if (!port.empty()) {
        long value = 0;
        for (char c : port) {
          if (!isDigit(c)) return std::nullopt;
          value = value * 10 + (c - '0');
          // Tested after each digit, so a long run of digits is refused before value can overflow.
          if (value > 65535) return std::nullopt;
        }
        url.port_ = static_cast<int>(value);
      }
    }
    if (!validHost(host)) return std::nullopt;
    url.host_ = std::string(host);
  }

  // "[" and "]" belong to the host only.
  if (!validComponent(rest, "/")) return std::nullopt;
  url.encodedPath_ = std::string(rest);
  return url;
}

URL URL::fileURL(std::string_view absolutePath) {
  std::string path(absolutePath);
  if (path.empty() || path.front() != '/') {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    path = ec ? "/" + path : absolute.string();
  }
  // fileURL always gives a URL: the encoded text only holds allowed characters.
  auto parsed = parse("file://" + encodeExcept(path, fileURLPathAllowed));
  return parsed ? *parsed : URL{};
}

std::string URL::path() const {
  auto decoded = percentDecode(encodedPath_);
  // A malformed escape or bytes that are not UTF-8 give "", the same answer as an empty path.
  if (!decoded || !isValidUTF8(*decoded)) return "";
  // Drops one trailing slash but keeps the root: "/a/" gives "/a" and "/" stays.
  if (decoded->size() > 1 && decoded->back() == '/') decoded->pop_back();
  return *decoded;
}

std::optional<std::string_view> URL::plainHTTPSPath(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  // What parse accepts on this road: a reg-name host (no "@", ":", "[" or "%") and a path of
  // pchars without escapes, so nothing to decode and no query or fragment to cut off. Looked
  // up in a table, as callers ask for many paths.
  enum : unsigned char { kHostCharacter = 1, kPathCharacter = 2 };
  // Filled at compile time from the predicates that parse() uses, so the two cannot drift apart on
  // which characters they allow.
  static constexpr auto kCharacters = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 128; ++c) {
      const char ch = static_cast<char>(c);
      if (isUnreserved(ch) || isSubDelim(ch)) table[static_cast<std::size_t>(c)] |= kHostCharacter;
      if (isPchar(ch) || ch == '/') table[static_cast<std::size_t>(c)] |= kPathCharacter;
    }
    return table;
  }();
  // Whether every character of the part is of the kind, without a branch per character.
  auto all = [](std::string_view part, unsigned char kind) {
    // Starts with the wanted bit and loses it at the first character without it. An empty part
    // keeps the bit and passes.
    unsigned char common = kind;
    for (char c : part) common &= kCharacters[static_cast<unsigned char>(c)];
    return common == kind;
  };
  const std::string_view rest = text.substr(kScheme.size());
  const std::size_t slash = std::min(rest.find('/'), rest.size());
  if (!all(rest.substr(0, slash), kHostCharacter) || !all(rest.substr(slash), kPathCharacter)) return std::nullopt;
  std::string_view path = rest.substr(slash);
  // Matches path(), so both give the same text for the same URL.
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string percentEncodeQueryAllowed(std::string_view text) { return encodeExcept(text, queryAllowed); }

std::string percentEncodePathSegment(std::string_view text) { return encodeExcept(text, pathSegmentAllowed); }

std::string percentEncodeQueryComponent(std::string_view text) {
  return encodeExcept(text, queryComponentAllowed);
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // One bad escape makes the whole result absent; nothing is passed through half decoded.
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, which is "/". The bytes may form invalid UTF-8, so a caller
    // who needs text must check, as path() does. A "+" stays a "+".
    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    i += 2;
  }
  return out;
}

}  // namespace platform

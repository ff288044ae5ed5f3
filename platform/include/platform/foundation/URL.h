#pragma once
// URLs with the OS's rules: strict RFC 3986 parsing, percent-encoding with the URL-query
// allowed set, a path decoded once with a trailing "/" dropped (except the root).
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
 public:
  // Parses as the OS does: rejects an empty text, spaces, the characters "<>\^{|}` and
  // backquotes, non-ASCII bytes and bad "%" escapes. A relative reference parses too (no scheme).
  static std::optional<URL> parse(std::string_view text);
  // A short road to parse(text)->path() for plain https URLs, for callers that need many
  // paths: "https://" + a host of letters, digits and -._~!$&'()*+,;= + an optional path of
  // those and ":@/" (no "%", query, fragment, userinfo or port). Such a path needs no decoding,
  // so it is given as a view into the text, trailing "/" dropped. None for any other text,
  // which may still parse.
  static std::optional<std::string_view> plainHTTPSPath(std::string_view text);
  // A file URL for an absolute path ("file://" + the path encoded as needed, so that path()
  // gives the path back). A relative path is taken from the current folder.
  static URL fileURL(std::string_view absolutePath);

  const std::string& absoluteString() const { return text_; }
  const std::string& scheme() const { return scheme_; }  // lower-cased; empty when none
  const std::string& host() const { return host_; }      // as written (encoded)
  std::optional<int> port() const { return port_; }
  // Decoded once; a trailing "/" dropped except for the root "/"; "" when there is no path or
  // when the decoded bytes are not UTF-8 (as the OS gives no path then).
  std::string path() const;
  const std::string& encodedPath() const { return encodedPath_; }
  std::optional<std::string> query() const { return query_; }  // without "?", still encoded
  std::optional<std::string> fragment() const { return fragment_; }
  bool isFileURL() const { return scheme_ == "file"; }

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  std::string text_, scheme_, host_, encodedPath_;
  std::optional<int> port_;
  std::optional<std::string> query_, fragment_;
};

// Percent-encodes every byte outside the URL-query allowed set (unreserved, sub-delims, ":",
// "@", "/", "?"). "%" is outside the set, so an existing escape is escaped again.
std::string percentEncodeQueryAllowed(std::string_view text);
// One path segment: ASCII letters, digits and ! $ & ' ( ) * + , - . : ; = @ _ ~ stay; every
// other byte (the "/" and "?" included) becomes "%" + two upper-case hex digits.
std::string percentEncodePathSegment(std::string_view text);
// One query key or value: only ASCII letters, digits and - . _ ~ stay; every other byte
// becomes "%" + two upper-case hex digits.
std::string percentEncodeQueryComponent(std::string_view text);
// Decodes "%XX" escapes; absent when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace platform

/*
 * Pins down the URL parser, the path shortcut for plain https texts, file URLs and the percent
 * encoders and decoder. Tables give the expected result for single texts, and the shortcut is also
 * compared with the parser on random ones. The parts are tied together by round trips: a file URL
 * is parsed again to recover its path, and encoded text is decoded and also placed in a URL that
 * must parse. A change to the characters one part accepts can therefore break the tests of
 * another.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"

namespace {

using platform::URL;

struct ParseCase {
  std::string text;
  bool parses;
};

TEST(URLTest, ParsesOnlyStrictReferences) {
  // References without a scheme are accepted, but a character outside the URL grammar is refused
  // rather than escaped. Each "%" needs two hex digits, in the query and fragment too, and a
  // second "#" is an error. A port must be digits and fit 16 bits, so 99999 fails. The row with a
  // zero byte gives its length, 12, because the literal would otherwise stop at "a".
  const std::vector<ParseCase> cases = {
      {"https://ads.example.com/api/init", true},
      {"https://ads.example.com:8443/a/b?x=1&y=2#frag", true},
      {"HTTPS://Example.COM", true},
      {"http://user:pw@host/p", true},
      {"http://[::1]:8080/x", true},
      {"file:///tmp/a%20b", true},
      {"mailto:someone@example.com", true},
      {"relative/path", true},
      {"/absolute/path?q", true},
      {"?only=query", true},
      {"#only-fragment", true},
      {"a%2Fb", true},
      {"http://h/p?q=a/b?c:d@e", true},
      {"http://h:/p", true},  // empty port is allowed by RFC 3986
      {"", false},
      {" ", false},
      {"http://h/a b", false},
      {"http://h/a\"b", false},
      {"http://h/a<b", false},
      {"http://h/a>b", false},
      {"http://h/a\\b", false},
      {"http://h/a^b", false},
      {"http://h/a{b", false},
      {"http://h/a|b", false},
      {"http://h/a}b", false},
      {"http://h/a`b", false},
      {"http://h/a\tb", false},
      {"http://h/a\nb", false},
      {std::string("http://h/a\0b", 12), false},
      {"http://h/caf\xC3\xA9", false},  // non-ASCII, even as valid UTF-8
      {"http://h/a\x7F", false},
      {"http://h/%", false},
      {"http://h/%4", false},
      {"http://h/%G1", false},
      {"http://h/p?q=%zz", false},
      {"http://h/p#%", false},
      {"http://h/p#a#b", false},
      {"http://h/[x]", false},  // brackets belong to an IP literal host only
      {"http://[::1/x", false},
      {"http://h:80a/", false},
      {"http://h:99999/", false},
      {"1http://h/", false},    // scheme must start with a letter
      {"a:b:c/d", true},        // scheme "a", path "b:c/d"
      {"ht tp://h/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(URL::parse(c.text).has_value(), c.parses) << "text: \"" << c.text << "\"";
  }
}

TEST(URLTest, SplitsComponents) {
  auto url = URL::parse("HTTPS://User@Ads.Example.com:8443/api/v1/?a=1&b=%20#top");
  ASSERT_TRUE(url);
  // The scheme is lowered while the host keeps its case, and absoluteString gives the text back
  // exactly as it was parsed.
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "Ads.Example.com");
  EXPECT_EQ(url->port(), 8443);
  // encodedPath keeps the trailing slash that path() drops. The query stays encoded, so "%20" is
  // still there.
  EXPECT_EQ(url->encodedPath(), "/api/v1/");
  EXPECT_EQ(url->path(), "/api/v1");
  EXPECT_EQ(url->query(), "a=1&b=%20");
  EXPECT_EQ(url->fragment(), "top");
  EXPECT_FALSE(url->isFileURL());
  EXPECT_EQ(url->absoluteString(), "HTTPS://User@Ads.Example.com:8443/api/v1/?a=1&b=%20#top");

  auto bare = URL::parse("https://h");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host(), "h");
  // A missing port stays absent; the usual 443 is not filled in.
  EXPECT_FALSE(bare->port());
  EXPECT_FALSE(bare->query());
  EXPECT_FALSE(bare->fragment());
  EXPECT_EQ(bare->path(), "");

  auto emptyQuery = URL::parse("https://h/p?#");
  ASSERT_TRUE(emptyQuery);
  EXPECT_EQ(emptyQuery->query(), "");  // present but empty, not absent
  EXPECT_EQ(emptyQuery->fragment(), "");

  auto relative = URL::parse("dir/file.html?x");
  ASSERT_TRUE(relative);
  // Scheme and host report absence as an empty string, unlike port, query and fragment, which are
  // optional.
  EXPECT_EQ(relative->scheme(), "");
  EXPECT_EQ(relative->host(), "");
  EXPECT_EQ(relative->path(), "dir/file.html");

  auto ipv6 = URL::parse("http://[::1]:8080/x");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host(), "[::1]");
  EXPECT_EQ(ipv6->port(), 8080);
}

TEST(URLTest, PathIsDecodedOnceWithTrailingSlashDropped) {
  // A trailing slash is dropped, but the root remains "/". Decoding runs once: "%2541" becomes
  // "%41" and not "A". If the decoded bytes are not UTF-8 the path is empty, although the URL
  // itself parses.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/", "/"},
      {"https://h//", "/"},
      {"https://h", ""},
      {"https://h/a/b/", "/a/b"},
      {"https://h/a/b", "/a/b"},
      {"https://h/a%2Fb", "/a/b"},          // an encoded slash is decoded
      {"https://h/a%2541", "/a%41"},        // decoded once only
      {"https://h/a%20b/c%C3%A9.mp4", "/a b/c\xC3\xA9.mp4"},
      {"https://h/a;b=c/d", "/a;b=c/d"},
      {"https://h/p?x=/y/", "/p"},
      {"https://h/%FF", ""},                // not UTF-8 once decoded
      {"mailto:x@y", "x@y"},
  };
  for (const auto& [text, path] : cases) {
    auto url = URL::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->path(), path) << text;
  }
}

// The short road for plain https URLs gives what parse()->path() gives, and leaves every other
// text to parse.
TEST(URLTest, PlainHTTPSPathsTakeTheShortRoadToTheSamePath) {
  struct Case {
    std::string text;
    bool shortRoad;
  };
  // The place of a character matters. ":" and "@" are plain in a path, as in "d:e@f", but before
  // the path they mark a port or userinfo and send the text to parse.
  const std::vector<Case> cases = {
      {"https://cdn.test/static/img/a.png", true},
      {"https://cdn.test/static/", true},
      {"https://cdn.test/", true},
      {"https://cdn.test//", true},
      {"https://cdn.test", true},
      {"https://", true},
      {"https:///a", true},  // an empty host parses too
      {"https://h/a;b=c/d:e@f/!$&'()*+,~_-.", true},
      {"https://h!$&'()*+,;=~._-/a", true},
      {"https://h/a%20b", false},   // escapes: decoded by the general road
      {"https://h/a%2Fb/", false},
      {"https://h/%FF", false},
      {"https://h/a?v=3", false},   // query and fragment
      {"https://h/a#top", false},
      {"https://u@h/a", false},     // userinfo and port
      {"https://h:8443/a", false},
      {"https://h:/a", false},
      {"https://[::1]/a", false},
      {"HTTPS://h/a", false},       // another spelling of the scheme
      {"http://h/a", false},
      {"https:/h/a", false},
      {"https://h/a b", false},     // no URL at all
      {"https://h/a\"b", false},
      {"https://h/caf\xC3\xA9", false},
      {"https://h/a[b]", false},
      {"https://h/%", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = URL::parse(c.text);
    // A text that does not parse becomes nullopt, so a short road that accepted it would fail the
    // comparison below.
    const std::optional<std::string> path = parsed ? std::optional<std::string>(parsed->path()) : std::nullopt;
    EXPECT_EQ(URL::plainHTTPSPath(c.text).has_value(), c.shortRoad);
    if (c.shortRoad) {
      EXPECT_EQ(URL::plainHTTPSPath(c.text), path);
    }
  }
}

// Random texts built from the characters where the two roads could part.
TEST(URLTest, ThePlainHTTPSRoadAgreesWithParseOnRandomTexts) {
  // A fixed seed and plain remainders give the same texts on every run and with every standard
  // library, so a failure can be repeated.
  std::mt19937 random(23);
  const std::vector<std::string> pieces = {"https://", "https:", "//", "/", "h", "a", ".", "-", "~", "!", "'",
                                           "(", ";", "=", ":", "@", "%", "%2F", "%41", "%FF", "?", "#", "[",
                                           "]", " ", "\"", "\\", "\xC3\xA9", "{", "8443", "HTTPS", ""};
  // Counts the texts that were compared. Were plainHTTPSPath to return nothing each time, the loop
  // would pass without checking anything.
  int shortRoads = 0;
  for (int round = 0; round < 20000; ++round) {
    // Three rounds in four start with the prefix the short road needs, and up to seven pieces
    // follow.
    std::string text = random() % 4 ? "https://" : "";
    for (std::size_t i = 0, count = random() % 8; i < count; ++i) text += pieces[random() % pieces.size()];
    const auto parsed = URL::parse(text);
    const std::optional<std::string> path = parsed ? std::optional<std::string>(parsed->path()) : std::nullopt;
    // The check goes one way: whatever the short road accepts must match parse, while a text it
    // declines is not looked at further.
    if (const auto shortPath = URL::plainHTTPSPath(text)) {
      ++shortRoads;
      ASSERT_EQ(shortPath, path) << text;
    }
  }
  EXPECT_GT(shortRoads, 2000);  // the short road was really compared
}

TEST(URLTest, FileURLGivesThePathBack) {
  // The second path holds "%", "#" and "?", which would change the meaning of the URL if they were
  // copied unescaped. "100%/a" would even be a malformed escape.
  for (const std::string path : {"/tmp/plain/file.html", "/tmp/with space/100%/a#b?c;d.mp4",
                                 "/tmp/caf\xC3\xA9/[x]{y}", "/"}) {
    const URL url = URL::fileURL(path);
    EXPECT_TRUE(url.isFileURL()) << path;
    EXPECT_EQ(url.host(), "");
    EXPECT_EQ(url.path(), path);
    // Parsing the text again shows that the escaping is in the URL's string and not just in the
    // object made from the path.
    auto reparsed = URL::parse(url.absoluteString());
    ASSERT_TRUE(reparsed) << url.absoluteString();
    EXPECT_EQ(reparsed->path(), path);
  }
  EXPECT_EQ(URL::fileURL("/tmp/a b").absoluteString(), "file:///tmp/a%20b");
}

// One input with its expected result from each of the three encoders, from the most lenient to the
// strictest.
struct EncodeCase {
  std::string input, queryAllowed, pathSegment, queryComponent;
};

TEST(URLTest, EncodersTable) {
  // The path segment encoder also escapes "/" and "?", which would end a segment, and the query
  // component encoder leaves just letters, digits and "-._~". So "a/b?c" stays as it is for a
  // query but becomes "a%2Fb%3Fc" for the other two. "%" is escaped by all three, so encoding
  // twice changes the text again.
  const std::vector<EncodeCase> cases = {
      {"abcXYZ019-._~", "abcXYZ019-._~", "abcXYZ019-._~", "abcXYZ019-._~"},
      {"a b", "a%20b", "a%20b", "a%20b"},
      {"%41", "%2541", "%2541", "%2541"},  // "%" is escaped again
      {"a/b?c", "a/b?c", "a%2Fb%3Fc", "a%2Fb%3Fc"},
      {"k=v&x+y", "k=v&x+y", "k=v&x+y", "k%3Dv%26x%2By"},
      {"#frag", "%23frag", "%23frag", "%23frag"},
      {"a;b", "a;b", "a;b", "a%3Bb"},
      {"!$'()*,:@", "!$'()*,:@", "!$'()*,:@", "%21%24%27%28%29%2A%2C%3A%40"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D", "%22%3C%3E%5C%5E%60%7B%7C%7D", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"[]", "%5B%5D", "%5B%5D", "%5B%5D"},
      {"caf\xC3\xA9", "caf%C3%A9", "caf%C3%A9", "caf%C3%A9"},
      {std::string("\x00\x1F\x7F", 3), "%00%1F%7F", "%00%1F%7F", "%00%1F%7F"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::percentEncodeQueryAllowed(c.input), c.queryAllowed) << c.input;
    EXPECT_EQ(platform::percentEncodePathSegment(c.input), c.pathSegment) << c.input;
    EXPECT_EQ(platform::percentEncodeQueryComponent(c.input), c.queryComponent) << c.input;
    // Every encoding decodes back to the input and forms a parsable URL.
    for (const auto& encoded : {c.queryAllowed, c.pathSegment, c.queryComponent}) {
      EXPECT_EQ(platform::percentDecode(encoded), c.input);
      EXPECT_TRUE(URL::parse("https://h/p?" + encoded + "x")) << encoded;
    }
  }
}

TEST(URLTest, PercentDecodeRejectsMalformedEscapes) {
  // Hex digits may be in either case, so "%2f" and "%2F" both give "/".
  EXPECT_EQ(platform::percentDecode("a%20b%2fc%2F"), "a b/c/");
  EXPECT_EQ(platform::percentDecode("%2541"), "%41");
  EXPECT_EQ(platform::percentDecode("plain+text"), "plain+text");  // "+" is not a space here
  // An escape that is cut short or has a digit outside hex makes the whole result absent. For
  // "abc%2" the readable "abc" is not returned either.
  for (const char* bad : {"%", "%4", "a%G0", "%%", "abc%2"}) {
    EXPECT_FALSE(platform::percentDecode(bad)) << bad;
  }
}

}  // namespace

#pragma once
// The end card's page rewrite: the page refers to its cached assets by paths relative to itself.
// Stateless; any thread (the video precaching runs it on "CacheClientQueue").
//
// The result is exactly that of these plain, case-sensitive replace-all passes, each taking
// non-overlapping occurrences from the start, one after another:
//   1. "{{customImage}}"  -> customImage;
//   2. for each asset text in list order that parses as a URL (unencoded): the text -> "." +
//      the URL's path (decoded once); texts that do not parse, the empty one too, are skipped;
//   3. "./static"         -> "..".
// Done naively, step 2 copies the whole page once per asset. Here one scan of the page finds
// the placeholder, "./static" and the asset texts (these by their common prefix, usually scheme
// and host, then the rest looked up in a hash), and when the page shows that no occurrence can
// interact with another (none overlap or touch, and no replacement can form or break another
// occurrence across its edges) the result is built in the same scan. Otherwise it takes the
// passes one by one, so the result never depends on which road was taken. Plain https URLs
// get their paths by the URL rule's short road.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velantrix {

class EndCardRewriter {
 public:
  static std::string rewrite(std::string_view page, const std::vector<std::string>& assetURLs,
                             const std::string& customImage);

  // The rewrite's one-scan road alone: its result, or none when occurrences may interact (then
  // the rewrite takes the passes one by one).
  static std::optional<std::string> rewriteInOneScan(std::string_view page, const std::vector<std::string>& assetURLs,
                                                     const std::string& customImage);

  // The passes one by one, each a plain replace-all (the reference the fast road must equal).
  static std::string rewriteByPasses(std::string_view page, const std::vector<std::string>& assetURLs,
                                     const std::string& customImage);

  // Every non-overlapping occurrence of `from`, from the start, replaced by `to`; one pass.
  // An empty `from` changes nothing.
  static std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
};

}  // namespace velantrix

#include "Middleware/EndCardRewriter.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "platform/foundation/URL.h"

namespace velantrix {

namespace {

constexpr std::string_view kCustomImagePlaceholder = "{{customImage}}";
constexpr std::string_view kStaticFolder = "./static";
constexpr std::string_view kParentFolder = "..";

// Position of the first occurrence of needle in text at or after from; npos when none.
std::size_t findFrom(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// Finds one long needle again and again, many times over: the search table is built once.
class Finder {
 public:
  explicit Finder(std::string_view needle)
      : needle_(needle), searcher_(needle.begin(), needle.end()) {}

  // Position of the first occurrence at or after from; npos when none.
  std::size_t find(std::string_view text, std::size_t from) const {
    if (from > text.size() || needle_.size() > text.size() - from) return std::string_view::npos;
    const auto hit = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), searcher_);
    return hit == text.end() ? std::string_view::npos : static_cast<std::size_t>(hit - text.begin());
  }
  std::size_t size() const { return needle_.size(); }

 private:
  std::string_view needle_;
  std::boyer_moore_horspool_searcher<std::string_view::const_iterator> searcher_;
};

struct Replacement {
  std::string from;
  std::string to;
};

// Step 2's replacements, in list order: the texts that parse, each to "." + its path.
std::vector<Replacement> assetReplacements(const std::vector<std::string>& assetURLs) {
  std::vector<Replacement> replacements;
  replacements.reserve(assetURLs.size());
  for (const std::string& text : assetURLs) {
    auto url = platform::URL::parse(text);
    if (!url) continue;
    replacements.push_back({text, "." + url->path()});
  }
  return replacements;
}

// A trie of the asset texts below their common prefix; walked only where that prefix occurs.
class AssetTrie {
 public:
  explicit AssetTrie(std::size_t prefixLength) : prefixLength_(prefixLength), nodes_(1) {}

  void add(std::string_view text, int replacement) {
    int node = 0;
    for (std::size_t i = prefixLength_; i < text.size(); ++i) node = childOrNew(node, text[i]);
    if (nodes_[node].replacement < 0) nodes_[node].replacement = replacement;
  }

  // Calls found(end, replacement) for every asset text that occurs at start (the prefix is
  // known to occur there), shortest first.
  template <typename Found>
  void matchesAt(std::string_view text, std::size_t start, Found&& found) const {
    int node = 0;
    std::size_t i = start + prefixLength_;
    for (;;) {
      if (nodes_[node].replacement >= 0) found(i, nodes_[node].replacement);
      if (i == text.size()) return;
      node = child(node, text[i]);
      if (node < 0) return;
      ++i;
    }
  }

 private:
  struct Node {
    std::vector<std::pair<char, int>> children;  // sorted by character
    int replacement = -1;
  };

  // Few children per node below the common prefix: a straight look beats a binary search.
  int child(int node, char c) const {
    for (const auto& [key, next] : nodes_[node].children)
      if (key == c) return next;
    return -1;
  }
  int childOrNew(int node, char c) {
    int existing = child(node, c);
    if (existing >= 0) return existing;
    const int created = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
    auto& children = nodes_[node].children;
    auto it = std::lower_bound(children.begin(), children.end(), c,
                               [](const std::pair<char, int>& entry, char key) { return entry.first < key; });
    children.insert(it, {c, created});
    return created;
  }

  std::size_t prefixLength_;
  std::vector<Node> nodes_;
};

using Bigrams = std::bitset<256 * 256>;
std::size_t bigram(char first, char second) {
  return static_cast<unsigned char>(first) * 256u + static_cast<unsigned char>(second);
}

// Step 2 in one scan, or nothing when the page does not show that the one-scan result equals
// the passes'.
//
// Why the checks suffice: every asset text holds a ":" (a scheme's) and no replacement does, so no asset text can occur inside a replacement. A text that occurs in
// the page half-way through the passes without occurring in the page itself must therefore
// straddle a replacement's edge: it starts outside and holds the two characters "the one
// before the replacement" + "." (a replacement starts with "."), or it starts inside and
// holds "the replacement's last character" + "the one after it". When no asset text holds such
// a pair, and occurrences neither overlap nor touch (the characters around one belong to no
// other), each pass finds exactly the occurrences of its text in the page, all of which the
// one scan has found.
std::optional<std::string> replaceAssetsInOneScan(std::string& page, const std::vector<Replacement>& replacements) {
  // Distinct texts only: a repeated text finds nothing left in its later pass.
  std::vector<int> distinct;
  {
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < replacements.size(); ++i)
      if (seen.insert(replacements[i].from).second) distinct.push_back(static_cast<int>(i));
  }
  const std::string& first = replacements[distinct.front()].from;
  std::size_t prefixLength = first.size();
  for (int index : distinct) {
    const std::string& text = replacements[index].from;
    std::size_t common = 0;
    while (common < prefixLength && common < text.size() && text[common] == first[common]) ++common;
    prefixLength = common;
  }
  // The scan looks for the common prefix (at least "http" for web URLs of both schemes).
  const std::string_view prefix(first.data(), prefixLength);
  if (prefix.empty()) return std::nullopt;

  Bigrams pairsInAssets;
  AssetTrie trie(prefixLength);
  for (int index : distinct) {
    const Replacement& replacement = replacements[index];
    if (replacement.from.find(':') == std::string::npos || replacement.to.find(':') != std::string::npos)
      return std::nullopt;
    for (std::size_t i = 1; i < replacement.from.size(); ++i)
      pairsInAssets.set(bigram(replacement.from[i - 1], replacement.from[i]));
    trie.add(replacement.from, index);
  }

  struct Occurrence {
    std::size_t start, end;
    int replacement;
  };
  std::vector<Occurrence> occurrences;
  bool interacts = false;
  const Finder prefixFinder(prefix);
  for (std::size_t at = prefixFinder.find(page, 0); at != std::string_view::npos && !interacts;
       at = prefixFinder.find(page, at + 1)) {
    trie.matchesAt(page, at, [&](std::size_t end, int replacement) {
      if (!occurrences.empty() && at <= occurrences.back().end) interacts = true;
      occurrences.push_back({at, end, replacement});
    });
  }
  if (interacts) return std::nullopt;
  // An occurrence found inside an earlier one starts before that one ends: caught above, as
  // hits come in order of their start.

  bool shrinks = true;
  for (const Occurrence& occurrence : occurrences) {
    const std::string& to = replacements[occurrence.replacement].to;
    if (occurrence.start > 0 && pairsInAssets.test(bigram(page[occurrence.start - 1], to.front()))) return std::nullopt;
    if (occurrence.end < page.size() && pairsInAssets.test(bigram(to.back(), page[occurrence.end]))) return std::nullopt;
    shrinks = shrinks && to.size() <= occurrence.end - occurrence.start;
  }

  // Each replacement no longer than its text: written over the page from the left, the
  // writing never overtakes the reading, so no second page-sized buffer is needed.
  std::string result;
  if (!shrinks) result.reserve(page.size());
  std::size_t written = 0, copied = 0;
  auto put = [&](std::string_view piece) {
    if (shrinks) {
      if (written != static_cast<std::size_t>(piece.data() - page.data())) std::memmove(page.data() + written, piece.data(), piece.size());
      written += piece.size();
    } else {
      result.append(piece);
    }
  };
  for (const Occurrence& occurrence : occurrences) {
    put(std::string_view(page).substr(copied, occurrence.start - copied));
    const std::string& to = replacements[occurrence.replacement].to;
    if (shrinks) {
      std::memcpy(page.data() + written, to.data(), to.size());
      written += to.size();
    } else {
      result.append(to);
    }
    copied = occurrence.end;
  }
  put(std::string_view(page).substr(copied));
  if (shrinks) {
    page.resize(written);
    return std::move(page);
  }
  return result;
}

// replaceAll over text itself, for a replacement no longer than what it replaces.
void replaceAllShrinking(std::string& text, std::string_view from, std::string_view to) {
  std::size_t hit = std::string_view(text).find(from);
  if (from.empty() || hit == std::string_view::npos) return;
  std::size_t written = hit, copied = hit;
  for (; hit != std::string_view::npos; hit = std::string_view(text).find(from, copied)) {
    if (written != copied) std::memmove(text.data() + written, text.data() + copied, hit - copied);
    written += hit - copied;
    std::memcpy(text.data() + written, to.data(), to.size());
    written += to.size();
    copied = hit + from.size();
  }
  std::memmove(text.data() + written, text.data() + copied, text.size() - copied);
  text.resize(written + text.size() - copied);
}

}  // namespace

std::string EndCardRewriter::replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::size_t hit = findFrom(text, from, 0);
  if (hit == std::string_view::npos) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  for (; hit != std::string_view::npos; hit = findFrom(text, from, copied)) {
    result.append(text.substr(copied, hit - copied));
    result.append(to);
    copied = hit + from.size();
  }
  result.append(text.substr(copied));
  return result;
}

std::string EndCardRewriter::rewriteByPasses(std::string_view page, const std::vector<std::string>& assetURLs,
                                             const std::string& customImage) {
  std::string text = replaceAll(page, kCustomImagePlaceholder, customImage);
  for (const Replacement& replacement : assetReplacements(assetURLs))
    text = replaceAll(text, replacement.from, replacement.to);
  return replaceAll(text, kStaticFolder, kParentFolder);
}

std::string EndCardRewriter::rewrite(std::string_view page, const std::vector<std::string>& assetURLs,
                                     const std::string& customImage) {
  std::string text = replaceAll(page, kCustomImagePlaceholder, customImage);
  const std::vector<Replacement> replacements = assetReplacements(assetURLs);
  if (!replacements.empty()) {
    if (auto once = replaceAssetsInOneScan(text, replacements)) {
      text = std::move(*once);
    } else {
      for (const Replacement& replacement : replacements) text = replaceAll(text, replacement.from, replacement.to);
    }
  }
  static_assert(kParentFolder.size() <= kStaticFolder.size());
  replaceAllShrinking(text, kStaticFolder, kParentFolder);
  return text;
}

}  // namespace velantrix

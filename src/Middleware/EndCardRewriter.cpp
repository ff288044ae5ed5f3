#include "Middleware/EndCardRewriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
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

// The text with each "./static" made "..": the third step over a short text (a search without
// memmem's set-up, which would cost more than the text).
void appendWithParentFolders(std::string& out, std::string_view text) {
  std::size_t copied = 0;
  for (std::size_t hit = text.find(kStaticFolder); hit != std::string_view::npos;
       hit = text.find(kStaticFolder, copied)) {
    out.append(text.substr(copied, hit - copied));
    out.append(kParentFolder);
    copied = hit + kStaticFolder.size();
  }
  out.append(text.substr(copied));
}

// The word tricks below (the first differing byte of two words, lane bits gathered from
// words) read bytes in little-endian order, as x86-64 and arm64 Linux have them.
static_assert(std::endian::native == std::endian::little);

// How many bytes the two texts share at their start.
std::size_t commonPrefixSize(std::string_view a, std::string_view b) {
  const std::size_t size = std::min(a.size(), b.size());
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + at, 8);
    std::memcpy(&y, b.data() + at, 8);
    if (x != y) return at + static_cast<std::size_t>(__builtin_ctzll(x ^ y)) / 8;
  }
  while (at < size && a[at] == b[at]) ++at;
  return at;
}

struct Replacement {
  std::string_view from;  // the asset text, as listed
  std::string_view to;    // "." + its URL's path
};

// The second step's replacements, in list order: the texts that parse, each to "." + its path
// (kept in one buffer: a page may name many assets).
class AssetReplacements {
 public:
  // pathOf(text, out) appends the path of a text that parses and says whether it does.
  template <typename PathOf>
  AssetReplacements(const std::vector<std::string>& assetURLs, PathOf&& pathOf) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // of each "to" in texts_
    spans.reserve(assetURLs.size());
    list_.reserve(assetURLs.size());
    for (const std::string& text : assetURLs) {
      const std::size_t start = texts_.size();
      texts_ += '.';
      if (!pathOf(text, texts_)) {
        texts_.resize(start);
        continue;
      }
      list_.push_back({text, {}});
      spans.emplace_back(start, texts_.size() - start);
    }
    for (std::size_t i = 0; i < list_.size(); ++i) list_[i].to = std::string_view(texts_).substr(spans[i].first, spans[i].second);
  }
  AssetReplacements(const AssetReplacements&) = delete;
  AssetReplacements& operator=(const AssetReplacements&) = delete;

  const std::vector<Replacement>& list() const { return list_; }

 private:
  std::string texts_;
  std::vector<Replacement> list_;
};

// The path as the URL rule gives it; plain https URLs take its short road.
bool appendPath(std::string_view text, std::string& out) {
  if (const auto path = platform::URL::plainHTTPSPath(text)) {
    out += *path;
    return true;
  }
  const auto url = platform::URL::parse(text);
  if (url) out += url->path();
  return url.has_value();
}

std::string rewriteByPassesWith(std::string_view page, const std::vector<Replacement>& replacements,
                                std::string_view customImage) {
  std::string text = EndCardRewriter::replaceAll(page, kCustomImagePlaceholder, customImage);
  for (const Replacement& replacement : replacements)
    text = EndCardRewriter::replaceAll(text, replacement.from, replacement.to);
  return EndCardRewriter::replaceAll(text, kStaticFolder, kParentFolder);
}

// Character pairs, as a set: one bit for each of the 65536.
class Pairs {
 public:
  Pairs() : bits_(std::make_unique<std::uint64_t[]>(kWords)) {}
  void addAllOf(std::string_view text) {
    for (std::size_t i = 1; i < text.size(); ++i) add(text[i - 1], text[i]);
  }
  void add(char first, char second) {
    const std::size_t pair = index(first, second);
    bits_[pair / 64] |= std::uint64_t{1} << (pair % 64);
  }
  bool has(char first, char second) const {
    const std::size_t pair = index(first, second);
    return (bits_[pair / 64] >> (pair % 64)) & 1;
  }

 private:
  static constexpr std::size_t kWords = 256 * 256 / 64;
  static std::size_t index(char first, char second) {
    return static_cast<unsigned char>(first) * 256u + static_cast<unsigned char>(second);
  }
  std::unique_ptr<std::uint64_t[]> bits_;  // zeroed by make_unique
};

// Sixteen bytes at a time, as GCC's vector extension gives them (SSE2 or NEON code, no
// intrinsics): comparing two Lanes gives a Mask of all-ones or zero bytes.
constexpr std::size_t kLanes = 16;
using Lanes = unsigned char __attribute__((vector_size(kLanes)));
using Mask = signed char __attribute__((vector_size(kLanes)));
using Words = std::uint64_t __attribute__((vector_size(kLanes)));

Lanes loadLanes(const char* bytes) {
  Lanes lanes;
  std::memcpy(&lanes, bytes, sizeof lanes);
  return lanes;
}
// One bit per lane of a Mask, lane 0 lowest: SSE2's movemask, or the same gathered by hand.
std::uint32_t bitsOf(Mask mask) {
#if defined(__SSE2__)
  using Chars = char __attribute__((vector_size(kLanes)));
  return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb128(reinterpret_cast<Chars>(mask)));
#else
  const Words words = reinterpret_cast<Words>(mask);
  auto gather = [](std::uint64_t word) {
    return static_cast<std::uint32_t>(((word & 0x8080808080808080ull) * 0x0002040810204081ull) >> 56);
  };
  return gather(words[0]) | (gather(words[1]) << 8);
#endif
}
Lanes splat(unsigned char value) {
  Lanes lanes;
  for (std::size_t lane = 0; lane < kLanes; ++lane) lanes[lane] = value;
  return lanes;
}

// A hash of a short text from its length and its first and last eight bytes: the rests of
// asset texts differ mostly near their ends ("a12.png", "a13.png"), and those that hash alike
// are told apart by comparing them.
[[gnu::always_inline]] inline std::uint64_t hashBytes(const char* bytes, std::size_t size) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t head = 0, tail = 0;
  if (size >= 8) {
    std::memcpy(&head, bytes, 8);
    std::memcpy(&tail, bytes + size - 8, 8);
  } else if (size >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, bytes, 4);
    std::memcpy(&high, bytes + size - 4, 4);
    head = (std::uint64_t{high} << 32) | low;
  } else {
    for (std::size_t i = 0; i < size; ++i) head |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  std::uint64_t hash = (head ^ (size * kMultiplier)) * kMultiplier;
  hash = (hash ^ (hash >> 31) ^ tail) * kMultiplier;
  return hash ^ (hash >> 29);
}

// memcmp(...) == 0 for the short texts compared here, without a call: a few wide loads, the
// last of which may overlap the one before.
[[gnu::always_inline]] inline bool sameBytes(const char* a, const char* b, std::size_t size) {
  auto load64 = [](const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
  };
  if (size >= 8 && size <= 32) {
    // Four words at evenly spread places, the last ending at the end, cover it all.
    const std::size_t step = (size - 8) / 3;
    const std::uint64_t differ = (load64(a) ^ load64(b)) | (load64(a + step) ^ load64(b + step)) |
                                 (load64(a + 2 * step) ^ load64(b + 2 * step)) |
                                 (load64(a + size - 8) ^ load64(b + size - 8));
    return differ == 0;
  }
  if (size >= kLanes) {
    auto sameLanes = [](const char* x, const char* y) {
      const Words differ = reinterpret_cast<Words>(loadLanes(x) ^ loadLanes(y));
      return (differ[0] | differ[1]) == 0;
    };
    for (std::size_t at = 0; at + kLanes < size; at += kLanes)
      if (!sameLanes(a + at, b + at)) return false;
    return sameLanes(a + size - kLanes, b + size - kLanes);
  }
  for (; size > 0; --size)
    if (*a++ != *b++) return false;
  return true;
}

// The asset texts that occur at a place where their common prefix does (they share at least
// the scheme, usually the host too): the rest of each is looked up in a hash of those rests,
// for the lengths that the characters at that place allow.
class AssetMatcher {
 public:
  // None when the texts share no prefix, or when a replacement could hold an asset text (every
  // text holds a ":", as a scheme's, and no replacement does): then the scan cannot show that
  // occurrences do not interact. The pairs of characters in the texts go into `pairs`.
  static std::optional<AssetMatcher> make(const std::vector<Replacement>& replacements, Pairs& pairs) {
    AssetMatcher matcher;
    std::string_view prefix = replacements.front().from;
    for (const Replacement& replacement : replacements) {
      prefix = prefix.substr(0, commonPrefixSize(prefix, replacement.from));
    }
    if (prefix.empty()) return std::nullopt;
    // Sizes and offsets are kept small, to keep the table small (texts of that size are no
    // asset URLs a page names in practice; they take the passes).
    std::size_t textBytes = 0;
    for (const Replacement& replacement : replacements) {
      if (replacement.from.size() >= UINT16_MAX) return std::nullopt;
      textBytes += replacement.from.size();
    }
    if (textBytes > UINT32_MAX / 2) return std::nullopt;
    matcher.prefix_ = prefix;
    const bool prefixHoldsColon = prefix.find(':') != std::string_view::npos;
    pairs.addAllOf(prefix);

    std::size_t capacity = 16;
    while (capacity < replacements.size() + replacements.size() / 2) capacity *= 2;
    matcher.slots_.assign(capacity, Entry{});
    std::vector<bool> lengthSeen;
    for (std::size_t index = 0; index < replacements.size(); ++index) {
      const Replacement& replacement = replacements[index];
      const std::string_view rest = replacement.from.substr(prefix.size());
      if (!prefixHoldsColon && rest.find(':') == std::string_view::npos) return std::nullopt;
      if (replacement.to.find(':') != std::string_view::npos) return std::nullopt;
      if (!matcher.insert(rest, static_cast<int>(index), replacement.to)) continue;  // a repeated text
      char before = prefix.back();
      for (char c : rest) {
        pairs.add(before, c);
        matcher.inRest_[static_cast<unsigned char>(c)] = true;
        before = c;
      }
      if (rest.size() >= lengthSeen.size()) lengthSeen.resize(rest.size() + 1);
      lengthSeen[rest.size()] = true;
      matcher.longestRest_ = std::max(matcher.longestRest_, rest.size());
      matcher.restEnds_.set(endKey(rest));
    }
    matcher.findRestRanges();
    for (std::size_t length = 0; length < lengthSeen.size(); ++length)
      if (lengthSeen[length]) matcher.restLengths_.push_back(length);
    return matcher;
  }

  std::string_view prefix() const { return prefix_; }

  // One distinct asset text: its rest after the prefix, its first replacement (in list order,
  // the one whose pass would replace it), and what it becomes, once worked out.
  struct Entry {
    std::uint32_t hash = 0;
    std::uint32_t restOffset = 0;  // in rests_
    int replacement = -1;          // none: an empty slot
    std::uint32_t partOffset = UINT32_MAX;  // in the caller's buffer; none yet
    std::uint16_t restSize = 0, partSize = 0;
    char toFront = 0, toBack = 0;        // of the replacement's text
    signed char startsWithAnother = -1;  // another asset text; -1: not known yet
  };

  struct Match {
    int count = 0;  // how many asset texts occur at the place (counted up to 2)
    std::size_t end = 0;
    Entry* entry = nullptr;  // when count is 1
  };
  // The asset texts that occur at `at`, where the prefix is known to occur.
  Match matchAt(std::string_view text, std::size_t at) {
    const std::size_t restStart = at + prefix_.size();
    const std::size_t limit = restStart + std::min(longestRest_, text.size() - restStart);
    const std::size_t restEnd = restEndFrom(text, restStart, limit);
    // Every asset text here ends at or before restEnd: all of its characters are in the set.
    // Usually one ends there, before a quote or a bracket; then the others here are the texts
    // it starts with.
    if (Entry* whole = find(text.data() + restStart, restEnd - restStart))
      return {startsWithAnother(*whole) ? 2 : 1, restEnd, whole};
    Match match;
    for (std::size_t length : restLengths_) {
      if (length >= restEnd - restStart) break;
      if (Entry* found = find(text.data() + restStart, length)) {
        if (++match.count > 1) break;
        match.end = restStart + length;
        match.entry = found;
      }
    }
    return match;
  }

 private:
  // The characters of the rests, and more, as a few ranges of byte values, for testing sixteen
  // at a time. More characters than the rests hold only let a place's candidate run on, to be
  // cut back by the look-ups of shorter lengths; so the set is widened to two ranges, from "-"
  // up to ";" and from "?" up to "~", leaving out what usually ends a URL in a page: blanks,
  // quotes, brackets, "<", "=" and ">". The rests' other characters ("%", "(" ...) are added
  // as ranges of their own.
  static constexpr std::size_t kMostRanges = 6;
  void findRestRanges() {
    std::fill(inRest_.begin() + '-', inRest_.begin() + ';' + 1, true);
    std::fill(inRest_.begin() + '?', inRest_.begin() + '~' + 1, true);
    rangeCount_ = 0;
    for (std::size_t c = 0; c < 256;) {
      if (!inRest_[c]) {
        ++c;
        continue;
      }
      std::size_t last = c;
      while (last + 1 < 256 && inRest_[last + 1]) ++last;
      if (rangeCount_ == kMostRanges) {
        rangeCount_ = 0;  // too many: one at a time
        return;
      }
      rangeLow_[rangeCount_] = splat(static_cast<unsigned char>(c));
      rangeWidth_[rangeCount_] = splat(static_cast<unsigned char>(last - c));
      ++rangeCount_;
      c = last + 1;
    }
  }

  // The first place at or after `from`, and before `limit`, whose character is in no rest;
  // limit when there is none.
  std::size_t restEndFrom(std::string_view text, std::size_t from, std::size_t limit) const {
    std::size_t at = from;
    if (rangeCount_ > 0) {
      auto outsideBits = [&](const char* bytes) {
        const Lanes lanes = loadLanes(bytes);
        Mask inside = (lanes - rangeLow_[0]) <= rangeWidth_[0];
        for (std::size_t k = 1; k < rangeCount_; ++k) inside |= (lanes - rangeLow_[k]) <= rangeWidth_[k];
        return bitsOf(~inside);
      };
      // Thirty-two places at a time, which usually hold the end.
      for (; at < limit && text.size() - at >= 2 * kLanes; at += 2 * kLanes) {
        const std::uint32_t outside = outsideBits(text.data() + at) | (outsideBits(text.data() + at + kLanes) << 16);
        if (outside != 0) return std::min(limit, at + static_cast<std::size_t>(__builtin_ctz(outside)));
      }
    }
    while (at < limit && inRest_[static_cast<unsigned char>(text[at])]) ++at;
    return std::min(at, limit);
  }

  bool holds(const Entry& entry, std::uint64_t hash, std::string_view rest) const {
    return entry.hash == static_cast<std::uint32_t>(hash) && entry.restSize == rest.size() &&
           sameBytes(rests_.data() + entry.restOffset, rest.data(), rest.size());
  }

  // False when the text is there already.
  bool insert(std::string_view rest, int replacement, std::string_view to) {
    const std::uint64_t hash = hashBytes(rest.data(), rest.size());
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      Entry& entry = slots_[slot];
      if (entry.replacement < 0) {
        entry.hash = static_cast<std::uint32_t>(hash);
        entry.restOffset = static_cast<std::uint32_t>(rests_.size());
        entry.restSize = static_cast<std::uint16_t>(rest.size());
        entry.replacement = replacement;
        entry.toFront = to.front();
        entry.toBack = to.back();
        rests_.append(rest);
        return true;
      }
      if (holds(entry, hash, rest)) return false;
    }
  }

  __attribute__((always_inline)) Entry* find(const char* rest, std::size_t size) {
    const std::uint64_t hash = hashBytes(rest, size);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      Entry& entry = slots_[slot];
      if (entry.replacement < 0) return nullptr;
      if (holds(entry, hash, std::string_view(rest, size))) return &entry;
    }
  }

  // Whether a shorter asset text is the start of this one; worked out once, when needed. A
  // rough set of (length, last two characters) of the rests spares most look-ups.
  static std::size_t endKey(std::string_view rest) {
    const std::uint32_t last = rest.size() >= 1 ? static_cast<unsigned char>(rest[rest.size() - 1]) : 0;
    const std::uint32_t before = rest.size() >= 2 ? static_cast<unsigned char>(rest[rest.size() - 2]) : 0;
    return ((static_cast<std::uint32_t>(rest.size()) * 0x9E3779B1u) ^ (((before << 8) | last) * 0x85EBCA6Bu)) >> 20;
  }
  bool startsWithAnother(Entry& entry) {
    if (entry.startsWithAnother < 0) {
      entry.startsWithAnother = 0;
      const std::string_view rest(rests_.data() + entry.restOffset, entry.restSize);
      for (std::size_t length : restLengths_) {
        if (length >= rest.size()) break;
        if (!restEnds_.test(endKey(rest.substr(0, length)))) continue;
        if (find(rest.data(), length)) {
          entry.startsWithAnother = 1;
          break;
        }
      }
    }
    return entry.startsWithAnother == 1;
  }

  std::string_view prefix_;
  std::vector<Entry> slots_;
  std::string rests_;  // the distinct rests, one after another, kept close for the look-ups
  std::array<bool, 256> inRest_{};  // every character of the rests, and maybe more (see below)
  Lanes rangeLow_[kMostRanges], rangeWidth_[kMostRanges];
  std::size_t rangeCount_ = 0;
  std::size_t longestRest_ = 0;
  std::vector<std::size_t> restLengths_;
  std::bitset<4096> restEnds_;  // endKey of each rest
};

// Finds a few needles in one pass: sixteen places at a time are tested for each needle's first
// and last byte, and only the places that pass are compared in full.
template <std::size_t kNeedles>
class NeedleScan {
 public:
  explicit NeedleScan(const std::array<std::string_view, kNeedles>& needles) : needles_(needles) {
    for (std::size_t k = 0; k < kNeedles; ++k) {
      longest_ = std::max(longest_, needles_[k].size());
      first_[k] = splat(static_cast<unsigned char>(needles_[k].front()));
      last_[k] = splat(static_cast<unsigned char>(needles_[k].back()));
    }
  }

  // Calls found(position, needle index) for every occurrence, overlapping ones too, in order of
  // position (and of needle index at one position). No needle may be empty.
  template <typename Found>
  void run(std::string_view text, Found&& found) const {
    const char* data = text.data();
    std::size_t at = 0;
    if (text.size() >= kLanes + longest_) {
      const std::size_t lastBlock = text.size() - kLanes - longest_;
      for (; at <= lastBlock; at += kLanes) {
        const Lanes here = loadLanes(data + at);
        Mask passed = (here == first_[0]) & (loadLanes(data + at + needles_[0].size() - 1) == last_[0]);
        for (std::size_t k = 1; k < kNeedles; ++k)
          passed |= (here == first_[k]) & (loadLanes(data + at + needles_[k].size() - 1) == last_[k]);
        for (std::uint32_t bits = bitsOf(passed); bits != 0; bits &= bits - 1)
          matchAt(text, at + static_cast<std::size_t>(__builtin_ctz(bits)), found);
      }
    }
    for (; at < text.size(); ++at) matchAt(text, at, found);
  }

 private:
  template <typename Found>
  void matchAt(std::string_view text, std::size_t position, Found& found) const {
    for (std::size_t k = 0; k < kNeedles; ++k) {
      const std::string_view needle = needles_[k];
      if (text[position] == needle.front() && needle.size() <= text.size() - position &&
          sameBytes(text.data() + position, needle.data(), needle.size()))
        found(position, k);
    }
  }

  std::array<std::string_view, kNeedles> needles_;
  Lanes first_[kNeedles], last_[kNeedles];
  std::size_t longest_ = 0;
};

// The three steps in one scan of the page and one build of the result, or none when the page
// does not show that this gives the steps' result.
//
// Why the checks suffice. The scan finds every occurrence in the page of the placeholder, of
// each asset text and of "./static", and none may overlap another. The placeholder and
// "./static" cannot overlap themselves, so their occurrences are exactly those the first and
// the last step find in the text before them, unless a new one forms across the edge of
// something put in earlier. Likewise, no asset text can occur inside a replacement (it holds a
// ":" and no replacement does), so a text that occurs half-way through the second step without
// occurring in the page must straddle the edge of something put in: it holds the pair of
// characters across that edge. The same goes for "./static" in the third step. Each edge pair is
// therefore checked against the pairs that occur in the asset texts and in "./static"; where
// none matches, every step finds exactly what the scan found, and each occurrence's part of
// the result can be worked out on its own. The custom image is put in for the placeholder; it
// may be one asset text whole (the usual case: it is in the list), then replaced as that text
// is, or hold no asset text at all. Occurrences of the placeholder and of asset texts may not
// touch, so that the characters around each come from the page.
class OneScan {
 public:
  OneScan(std::string_view page, const std::vector<Replacement>& replacements, std::string_view customImage)
      : page_(page), replacements_(replacements), customImage_(customImage) {}

  std::optional<std::string> run() {
    pairs_.addAllOf(kStaticFolder);
    // Usually no longer than the page: each asset text becomes its shorter path.
    result_.reserve(page_.size());
    if (!replacements_.empty()) {
      assets_ = AssetMatcher::make(replacements_, pairs_);
      if (!assets_) return std::nullopt;
      NeedleScan<3>({assets_->prefix(), kCustomImagePlaceholder, kStaticFolder})
          .run(page_, [&](std::size_t at, std::size_t needle) {
            if (!interacts_) needle == 0 ? assetAt(at) : needle == 1 ? placeholderAt(at) : staticAt(at);
          });
    } else {
      NeedleScan<2>({kCustomImagePlaceholder, kStaticFolder}).run(page_, [&](std::size_t at, std::size_t needle) {
        if (!interacts_) needle == 0 ? placeholderAt(at) : staticAt(at);
      });
    }
    if (interacts_) return std::nullopt;
    result_.append(page_.data() + copied_, page_.size() - copied_);
    return std::move(result_);
  }

 private:
  struct Part {
    std::size_t offset = 0, size = 0;  // in parts_
  };

  // What an occurrence becomes, "./static" in it made "..": the third step inside it.
  Part addPart(std::string_view text) {
    const std::size_t offset = parts_.size();
    appendWithParentFolders(parts_, text);
    return Part{offset, parts_.size() - offset};
  }

  // Whether an occurrence of the placeholder or of an asset text, put in as `put`, can be taken
  // on its own: it overlaps or touches no other, and no asset text or "./static" can form
  // across its edges.
  bool standsAlone(std::size_t start, std::size_t end, char putFront, char putBack) const {
    if (start < copied_ || (start == copied_ && lastWasReplaced_)) return false;
    return !(start > 0 && pairs_.has(page_[start - 1], putFront)) &&
           !(end < page_.size() && pairs_.has(putBack, page_[end]));
  }
  bool standsAlone(std::size_t start, std::size_t end, std::string_view put) const {
    if (!put.empty()) return standsAlone(start, end, put.front(), put.back());
    if (start < copied_ || (start == copied_ && lastWasReplaced_)) return false;
    return !(start > 0 && end < page_.size() && pairs_.has(page_[start - 1], page_[end]));
  }

  // The page up to the occurrence, then what it becomes.
  void put(std::size_t start, std::size_t end, Part part, bool replaced) {
    result_.append(page_.data() + copied_, start - copied_);
    result_.append(parts_.data() + part.offset, part.size);
    copied_ = end;
    lastWasReplaced_ = replaced;
  }

  void assetAt(std::size_t at) {
    const AssetMatcher::Match match = assets_->matchAt(page_, at);
    if (match.count == 0) return;
    AssetMatcher::Entry& entry = *match.entry;
    if (match.count > 1 || !standsAlone(at, match.end, entry.toFront, entry.toBack)) {
      interacts_ = true;
      return;
    }
    if (entry.partOffset == UINT32_MAX) {
      const Part part = addPart(replacements_[static_cast<std::size_t>(entry.replacement)].to);
      if (part.offset >= UINT32_MAX) {  // after a custom image of gigabytes: the passes
        interacts_ = true;
        return;
      }
      entry.partOffset = static_cast<std::uint32_t>(part.offset);
      entry.partSize = static_cast<std::uint16_t>(part.size);
    }
    put(at, match.end, Part{entry.partOffset, entry.partSize}, true);
  }

  void placeholderAt(std::size_t at) {
    if (!custom_) custom_ = settleCustomImage();
    const std::size_t end = at + kCustomImagePlaceholder.size();
    // The custom image must stand alone where it is put, and so must what replaces it.
    if (!custom_->foldable || !standsAlone(at, end, customImage_) || !standsAlone(at, end, custom_->put)) {
      interacts_ = true;
      return;
    }
    put(at, end, custom_->part, true);
  }

  void staticAt(std::size_t at) {
    if (at < copied_) {
      interacts_ = true;
      return;
    }
    if (!parentFolder_) {
      parentFolder_ = Part{parts_.size(), kParentFolder.size()};
      parts_.append(kParentFolder);
    }
    put(at, at + kStaticFolder.size(), *parentFolder_, false);
  }

  // What the placeholder becomes: the custom image, which may be one asset text whole (then
  // replaced as that text is) or must hold no asset text.
  struct CustomImage {
    bool foldable = false;
    std::string_view put;  // what stands in the placeholder's place after the second step
    Part part;
  };
  CustomImage settleCustomImage() {
    CustomImage custom;
    int whole = -1;
    if (assets_) {
      for (std::size_t at = customImage_.find(assets_->prefix()); at != std::string_view::npos;
           at = customImage_.find(assets_->prefix(), at + 1)) {
        const AssetMatcher::Match match = assets_->matchAt(customImage_, at);
        if (match.count == 0) continue;
        if (match.count > 1 || at != 0 || match.end != customImage_.size()) return custom;
        whole = match.entry->replacement;
      }
    }
    custom.foldable = true;
    custom.put = whole < 0 ? customImage_ : replacements_[static_cast<std::size_t>(whole)].to;
    custom.part = addPart(custom.put);
    return custom;
  }

  std::string_view page_;
  const std::vector<Replacement>& replacements_;
  std::string_view customImage_;
  Pairs pairs_;  // that occur in the asset texts or in "./static"
  std::optional<AssetMatcher> assets_;

  std::string parts_;  // what occurrences become, one after another
  std::optional<CustomImage> custom_;
  std::optional<Part> parentFolder_;

  // The result so far: the page up to copied_, where the last occurrence ended, rewritten.
  std::string result_;
  std::size_t copied_ = 0;
  bool lastWasReplaced_ = false;  // that occurrence was the placeholder's or an asset text's
  bool interacts_ = false;
};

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
  // The general parser alone, so that the short road is compared with it too.
  const AssetReplacements replacements(assetURLs, [](std::string_view text, std::string& out) {
    const auto url = platform::URL::parse(text);
    if (url) out += url->path();
    return url.has_value();
  });
  return rewriteByPassesWith(page, replacements.list(), customImage);
}

std::string EndCardRewriter::rewrite(std::string_view page, const std::vector<std::string>& assetURLs,
                                     const std::string& customImage) {
  const AssetReplacements replacements(assetURLs, appendPath);
  if (auto once = OneScan(page, replacements.list(), customImage).run()) return std::move(*once);
  return rewriteByPassesWith(page, replacements.list(), customImage);
}

std::optional<std::string> EndCardRewriter::rewriteInOneScan(std::string_view page,
                                                             const std::vector<std::string>& assetURLs,
                                                             const std::string& customImage) {
  const AssetReplacements replacements(assetURLs, appendPath);
  return OneScan(page, replacements.list(), customImage).run();
}

}  // namespace velantrix

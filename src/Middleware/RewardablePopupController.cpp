#include "Middleware/RewardablePopupController.h"

#include <unicode/bytestream.h>
#include <unicode/edits.h>
#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "Model/RewardableOffer.h"

namespace velantrix {

namespace {

const icu::Normalizer2* nfcNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? nfc : nullptr;
}

std::string toNFC(const icu::Normalizer2& nfc, std::string_view text, icu::Edits* edits, UErrorCode& status) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  nfc.normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, edits, status);
  return out;
}

// Whether the text splits at `at` into two parts that normalize independently: a code point
// starts there that never combines with what comes before it (a combining mark does, so a
// placeholder whose last brace carries an accent is not that placeholder).
bool boundaryAt(const icu::Normalizer2& nfc, std::string_view text, std::size_t at) {
  if (at == 0 || at == text.size()) return true;
  UChar32 codePoint = 0;
  int32_t offset = static_cast<int32_t>(at);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), codePoint);
  return codePoint >= 0 && nfc.hasBoundaryBefore(codePoint);
}

// The index in the source text of one index of its NFC form, when it falls between changes.
std::optional<std::size_t> sourceIndexOf(icu::Edits::Iterator& edit, std::size_t nfcIndex, std::size_t nfcSize,
                                         std::size_t sourceSize) {
  if (nfcIndex == nfcSize) return sourceSize;
  UErrorCode status = U_ZERO_ERROR;
  if (!edit.findDestinationIndex(static_cast<int32_t>(nfcIndex), status) || U_FAILURE(status)) return std::nullopt;
  const auto offset = nfcIndex - static_cast<std::size_t>(edit.destinationIndex());
  if (edit.hasChange() && offset != 0) return std::nullopt;
  return static_cast<std::size_t>(edit.sourceIndex()) + offset;
}

struct Range {
  std::size_t begin, end;
};

// Finds placeholders in one text, each occurrence left to right and without overlapping, as
// byte ranges of the text itself. Canonically equivalent forms match (an "e" and a combining
// accent match "é"), found through the text's NFC form, but a match must begin and end where
// the text splits cleanly, so that what is replaced is exactly the placeholder. A text that is
// not UTF-8 (or too large for ICU) is searched byte for byte. What it learns of the text (its
// NFC form) is kept until it is given another text.
class PlaceholderSearch {
 public:
  explicit PlaceholderSearch(std::string_view text) { reset(text); }

  void reset(std::string_view text) {
    text_ = text;
    learned_ = false;
  }

  std::vector<Range> occurrencesOf(const std::string& placeholder) {
    if (!learned_) learn();
    std::vector<Range> found;
    if (mode_ == Mode::Literal || !platform::isValidUTF8(placeholder)) {
      for (std::size_t at = text_.find(placeholder); at != std::string_view::npos;
           at = text_.find(placeholder, at + placeholder.size()))
        found.push_back({at, at + placeholder.size()});
      return found;
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::string needle = toNFC(*nfc_, placeholder, nullptr, status);
    if (U_FAILURE(status) || needle.empty()) return found;

    if (mode_ == Mode::Normalized) {
      for (std::size_t at = text_.find(needle); at != std::string_view::npos;) {
        const std::size_t end = at + needle.size();
        if (boundaryAt(*nfc_, text_, at) && boundaryAt(*nfc_, text_, end)) {
          found.push_back({at, end});
          at = text_.find(needle, end);
        } else {
          at = text_.find(needle, at + 1);
        }
      }
      return found;
    }

    icu::Edits::Iterator edit = edits_.getCoarseIterator();
    const std::string_view view(normalized_);
    for (std::size_t at = view.find(needle); at != std::string_view::npos;) {
      const std::size_t end = at + needle.size();
      const auto begin = sourceIndexOf(edit, at, view.size(), text_.size());
      const auto sourceEnd = begin ? sourceIndexOf(edit, end, view.size(), text_.size()) : std::nullopt;
      bool matches = sourceEnd && *begin < *sourceEnd && boundaryAt(*nfc_, text_, *begin) &&
                     boundaryAt(*nfc_, text_, *sourceEnd);
      if (matches) {
        // The source part itself is the placeholder's equivalent, not only its mapped place.
        UErrorCode check = U_ZERO_ERROR;
        matches =
            toNFC(*nfc_, text_.substr(*begin, *sourceEnd - *begin), nullptr, check) == needle && U_SUCCESS(check);
      }
      if (matches) {
        found.push_back({*begin, *sourceEnd});
        at = view.find(needle, end);
      } else {
        at = view.find(needle, at + 1);
      }
    }
    return found;
  }

 private:
  enum class Mode { Literal, Normalized, Mapped };

  void learn() {
    learned_ = true;
    mode_ = Mode::Literal;
    normalized_.clear();
    nfc_ = nfcNormalizer();
    if (!nfc_ || text_.size() > static_cast<std::size_t>(INT32_MAX) || !platform::isValidUTF8(text_)) return;
    UErrorCode status = U_ZERO_ERROR;
    if (nfc_->isNormalizedUTF8(icu::StringPiece(text_.data(), static_cast<int32_t>(text_.size())), status) &&
        U_SUCCESS(status)) {
      mode_ = Mode::Normalized;
      return;
    }
    status = U_ZERO_ERROR;
    normalized_ = toNFC(*nfc_, text_, &edits_, status);
    if (U_SUCCESS(status)) mode_ = Mode::Mapped;
  }

  std::string_view text_;
  bool learned_ = false;
  Mode mode_ = Mode::Literal;
  const icu::Normalizer2* nfc_ = nullptr;
  std::string normalized_;  // the text's NFC form, when it is not NFC already
  icu::Edits edits_;        // from the text to that form
};

std::string formatDouble(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  if (result.ec != std::errc()) return std::string();
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

RewardablePopupController::RewardablePopupController(std::shared_ptr<Client> client,
                                                     std::shared_ptr<const RewardableOffer> offer)
    : client(std::move(client)), offer(std::move(offer)) {}

std::optional<std::string> RewardablePopupController::textOf(const platform::Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  if (value.is_boolean()) return std::string(value.get<bool>() ? "1" : "0");
  if (value.is_number_integer() && !value.is_number_unsigned()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) {
    const auto whole = value.get<std::uint64_t>();
    if (whole <= static_cast<std::uint64_t>(INT64_MAX)) return std::to_string(whole);
    return formatDouble(static_cast<double>(whole));
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Whole values within the signed 64-bit range: [-2^63, 2^63).
    if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
        number < 9223372036854775808.0) {
      return std::to_string(static_cast<std::int64_t>(number));
    }
    return formatDouble(number);
  }
  return std::nullopt;
}

std::string RewardablePopupController::processHTML(const std::string& html) const {
  if (!offer || offer->offer.empty()) return html;
  const std::size_t bound = std::max(kMinimumTextBound, kTemplateGrowthFactor * html.size());
  std::string text = html;
  PlaceholderSearch search(text);
  for (const auto& [key, value] : offer->offer.items()) {
    const auto filling = textOf(value);
    if (!filling) continue;
    const std::vector<Range> found = search.occurrencesOf("{{" + key + "}}");
    if (found.empty()) continue;
    std::size_t removed = 0;
    for (const Range& range : found) removed += range.end - range.begin;
    // The text stays within the bound (it starts there): a filling that would pass it is
    // left out, and its placeholders stay.
    const std::size_t kept = text.size() - removed;
    if (!filling->empty() && found.size() > (bound - kept) / filling->size()) continue;
    std::string filled;
    filled.reserve(kept + found.size() * filling->size());
    std::size_t copied = 0;
    for (const Range& range : found) {
      filled.append(text, copied, range.begin - copied);
      filled.append(*filling);
      copied = range.end;
    }
    filled.append(text, copied, std::string::npos);
    text = std::move(filled);
    search.reset(text);
  }
  return text;
}

}  // namespace velantrix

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

// Every occurrence of the placeholder in the text, left to right and without overlapping, as
// byte ranges of the text itself. Canonically equivalent forms match (an "e" and a combining
// accent match "é"), found through the text's NFC form, but a match must begin and end where
// the text splits cleanly, so that what is replaced is exactly the placeholder. Text that is not
// UTF-8 (or too large for ICU) is searched byte for byte.
std::vector<Range> occurrencesOf(std::string_view text, const std::string& placeholder) {
  std::vector<Range> found;
  const icu::Normalizer2* nfc = nfcNormalizer();
  const bool literal = !nfc || text.size() > static_cast<std::size_t>(INT32_MAX) ||
                       !platform::isValidUTF8(text) || !platform::isValidUTF8(placeholder);
  if (literal) {
    for (std::size_t at = text.find(placeholder); at != std::string_view::npos;
         at = text.find(placeholder, at + placeholder.size()))
      found.push_back({at, at + placeholder.size()});
    return found;
  }
  UErrorCode status = U_ZERO_ERROR;
  const std::string needle = toNFC(*nfc, placeholder, nullptr, status);
  if (U_FAILURE(status) || needle.empty()) return found;

  status = U_ZERO_ERROR;
  if (nfc->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status) &&
      U_SUCCESS(status)) {
    for (std::size_t at = text.find(needle); at != std::string_view::npos;) {
      const std::size_t end = at + needle.size();
      if (boundaryAt(*nfc, text, at) && boundaryAt(*nfc, text, end)) {
        found.push_back({at, end});
        at = text.find(needle, end);
      } else {
        at = text.find(needle, at + 1);
      }
    }
    return found;
  }

  status = U_ZERO_ERROR;
  icu::Edits edits;
  const std::string normalized = toNFC(*nfc, text, &edits, status);
  if (U_FAILURE(status)) return found;
  icu::Edits::Iterator edit = edits.getCoarseIterator();
  const std::string_view view(normalized);
  for (std::size_t at = view.find(needle); at != std::string_view::npos;) {
    const std::size_t end = at + needle.size();
    const auto begin = sourceIndexOf(edit, at, view.size(), text.size());
    const auto sourceEnd = begin ? sourceIndexOf(edit, end, view.size(), text.size()) : std::nullopt;
    bool matches = sourceEnd && *begin < *sourceEnd && boundaryAt(*nfc, text, *begin) &&
                   boundaryAt(*nfc, text, *sourceEnd);
    if (matches) {
      // The source part itself is the placeholder's equivalent, not only its mapped place.
      UErrorCode check = U_ZERO_ERROR;
      matches = toNFC(*nfc, text.substr(*begin, *sourceEnd - *begin), nullptr, check) == needle && U_SUCCESS(check);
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
  for (const auto& [key, value] : offer->offer.items()) {
    const auto filling = textOf(value);
    if (!filling) continue;
    const std::vector<Range> found = occurrencesOf(text, "{{" + key + "}}");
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
  }
  return text;
}

}  // namespace velantrix

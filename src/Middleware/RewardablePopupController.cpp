#include "Middleware/RewardablePopupController.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

#include "Model/RewardableOffer.h"

namespace velantrix {

namespace {

bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if ((length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) ||
        (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

// The text in NFC, so that canonically equivalent sequences become the same bytes. Text that is
// already NFC (all ASCII, for one), or is not UTF-8, or that ICU cannot handle, stays as it is.
std::string toNFC(std::string text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return text;
  }
  if (!isValidUTF8(text)) return text;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return text;
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  if (nfc->isNormalized(unicode, status) && U_SUCCESS(status)) return text;
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = nfc->normalize(unicode, status);
  if (U_FAILURE(status)) return text;
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

std::string formatDouble(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  if (result.ec != std::errc()) return std::string();
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// The count of non-overlapping occurrences, left to right.
std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::string replaceAll(std::string_view text, std::string_view needle, std::string_view replacement,
                       std::size_t resultSize) {
  std::string out;
  out.reserve(resultSize);
  std::size_t from = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, from)) {
    out.append(text, from, at - from);
    out.append(replacement);
    from = at + needle.size();
  }
  out.append(text, from, std::string_view::npos);
  return out;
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
  std::string text = toNFC(html);
  const std::size_t bound = std::max(kMinimumTextBound, kTemplateGrowthFactor * html.size());
  if (text.size() > bound) return html;  // cannot happen through NFC in practice; keep it whole
  for (const auto& [key, value] : offer->offer.items()) {
    const auto filling = textOf(value);
    if (!filling) continue;
    const std::string placeholder = "{{" + toNFC(key) + "}}";
    const std::size_t count = occurrences(text, placeholder);
    if (count == 0) continue;
    const std::size_t growth = filling->size() > placeholder.size() ? filling->size() - placeholder.size() : 0;
    const std::size_t shrink = placeholder.size() > filling->size() ? placeholder.size() - filling->size() : 0;
    if (growth > 0 && count > (bound - text.size()) / growth) break;  // past the bound: stop here
    const std::size_t resultSize = text.size() + count * growth - count * shrink;
    text = replaceAll(text, placeholder, *filling, resultSize);
  }
  return text;
}

}  // namespace velantrix

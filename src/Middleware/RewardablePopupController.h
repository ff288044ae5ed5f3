#pragma once
// Fills the rewardable popup's HTML template with one offer's values: each "{{" + key + "}}" of
// the offer's map becomes that value's text. Used once per popup show, on the thread that
// delivered the offer; keeps no state between calls.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/JSON.h"

namespace velantrix {

class Client;
class RewardableOffer;

class RewardablePopupController {
 public:
  // The filled text never grows past the larger of these: a filling that would pass it is left
  // out (its placeholders stay) and the other keys are still filled.
  static constexpr std::size_t kMinimumTextBound = std::size_t{4} << 20;
  static constexpr std::size_t kTemplateGrowthFactor = 64;

  RewardablePopupController(std::shared_ptr<Client> client, std::shared_ptr<const RewardableOffer> offer);

  // For each entry of the offer's map, in the map's order, every placeholder of its key in the
  // text so far is replaced, left to right and without searching the inserted text again.
  // Strings go in unchanged (no escaping); whole numbers within 64 bits (5.0 too) and booleans
  // (1, 0) in decimal; other numbers as %.15g writes them in the C locale, with ".0" added when
  // that has neither a point nor an exponent; null, lists and objects leave their placeholder.
  // Keys match literally and by case, and canonically equivalent Unicode forms match each other
  // ("{{cafe" + U+0301 + "}}" is the placeholder of "caf\u00E9"); a brace that carries a
  // combining mark ends no placeholder. Every byte outside a replaced placeholder is kept as it
  // was: the page is not normalized (a text that is not UTF-8 is matched byte for byte). A value that holds another key's placeholder is filled when
  // that key comes later. Never fails; the argument is left unchanged.
  std::string processHTML(const std::string& html) const;

  // The text of one offer value, or none for a value that has no text (null, list, object).
  static std::optional<std::string> textOf(const platform::Json& value);

  const std::shared_ptr<Client> client;
  const std::shared_ptr<const RewardableOffer> offer;
};

}  // namespace velantrix

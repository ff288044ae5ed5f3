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
  // The filled text never grows past the larger of these; the filling stops there.
  static constexpr std::size_t kMinimumTextBound = std::size_t{4} << 20;
  static constexpr std::size_t kTemplateGrowthFactor = 64;

  RewardablePopupController(std::shared_ptr<Client> client, std::shared_ptr<const RewardableOffer> offer);

  // For each entry of the offer's map, in the map's order, every placeholder of its key in the
  // text so far is replaced, left to right and without searching the inserted text again.
  // Strings go in unchanged (no escaping); whole numbers within 64 bits (5.0 too) and booleans
  // (1, 0) in decimal; other numbers as %.15g writes them in the C locale, with ".0" added when
  // that has neither a point nor an exponent; null, lists and objects leave their placeholder.
  // Keys match literally and by case, and canonically equivalent Unicode forms match each other
  // (the text is brought to NFC where it is not already, which does not change how it reads).
  // A value that holds another key's placeholder is filled when that key comes later. Should
  // the text pass the bound above, the filling stops and the text so far is the answer.
  // Never fails; the argument is left unchanged.
  std::string processHTML(const std::string& html) const;

  // The text of one offer value, or none for a value that has no text (null, list, object).
  static std::optional<std::string> textOf(const platform::Json& value);

  const std::shared_ptr<Client> client;
  const std::shared_ptr<const RewardableOffer> offer;
};

}  // namespace velantrix

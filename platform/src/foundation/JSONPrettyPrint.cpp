#include "platform/foundation/JSONPrettyPrint.h"

#include <exception>

namespace platform::JSONSerialization {

WriteResult writePrettyPrinted(const Json& value) {
  // write() makes every check; its compact text is then dropped for the indented one.
  WriteResult checked = write(value);
  if (!checked.text) return checked;
  try {
    return {value.dump(2), nullptr};
  } catch (const std::exception&) {
    // write() has refused everything that dump() throws on; keep its error shape regardless.
    return {std::nullopt, makeError(kCocoaErrorDomain, cocoaerror::kPropertyListWrite,
                                    "The data couldn\u2019t be written because it isn\u2019t in the correct format.")};
  }
}

}  // namespace platform::JSONSerialization

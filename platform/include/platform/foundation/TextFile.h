#pragma once
// Reading a whole file as text with its encoding detected, as the OS's string-from-file does:
// UTF-8 (with or without a byte-order mark), or UTF-16 / UTF-32 with their byte-order marks.
// Stateless; callable from any thread.
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace platform {

// The text as UTF-8 (the mark dropped). Absent when the file cannot be read (Cocoa domain,
// kFileReadNoSuchFile, or kFileReadUnknown for a folder or an unreadable file) or is in none of
// those encodings (kFileReadInapplicableStringEncoding); the reason goes to *error when given.
std::optional<std::string> readTextFile(const std::string& path, ErrorPtr* error = nullptr);

}  // namespace platform

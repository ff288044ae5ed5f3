#pragma once
// Zip extraction over minizip's unzip interface. Stateless and thread-safe; each call works on
// its own archive (two calls into the same folder at once may interleave their files).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace platform {

// Codes of kZipErrorDomain.
namespace ziperror {
inline constexpr long kUnsupportedFileType = 1;  // the archive's extension is not "zip" or "cbz"
inline constexpr long kCannotOpenArchive = 2;    // missing, unreadable, or not a zip archive
inline constexpr long kUnsafeEntry = 3;          // a name or type that could leave the destination
inline constexpr long kCorruptEntry = 4;         // CRC mismatch, broken data, unknown compression
inline constexpr long kEncryptedEntry = 5;       // needs a password (none is ever used)
inline constexpr long kTooManyEntries = 6;       // more entries than the cap
inline constexpr long kTooLarge = 7;             // more uncompressed bytes than the cap
inline constexpr long kCannotWrite = 8;          // the destination cannot be created or written
}  // namespace ziperror

class Zip {
 public:
  struct Limits {
    std::uint64_t maxEntries;
    std::uint64_t maxTotalBytes;
    // Settings::zipMaxEntries and Settings::zipMaxTotalBytes, read now.
    static Limits fromSettings();
  };

  // Extracts every entry of the archive into destination (made when missing), overwriting files
  // of the same names; no password, no progress. Null on success, else an error of
  // kZipErrorDomain whose user info names the archive ("NSFilePath") and, where there is one,
  // the entry ("ZipEntryName").
  //
  // Safety: every entry lands inside destination. An absolute name, a ".." segment, a
  // backslash, a symbolic link or any other special file fails the whole extraction before a
  // single file is written, and so does an archive past the caps by its own count. Written
  // bytes are counted too, so an archive that understates its sizes fails while extracting once
  // it passes the cap; an entry whose data ends before its declared size fails as a CRC
  // mismatch does. Zip64 size fields are read (minizip alone misses them). Links already
  // inside destination are never followed. Each file is written to a temporary name and renamed
  // into place, so a failed entry never leaves a torn file under its name; entries extracted
  // before a failure stay.
  static ErrorPtr unzipFile(const std::string& archivePath, const std::string& destination);
  static ErrorPtr unzipFile(const std::string& archivePath, const std::string& destination, const Limits& limits);

  // True for "zip" and "cbz", compared exactly.
  static bool isValidFileExtension(std::string_view extension);
};

}  // namespace platform

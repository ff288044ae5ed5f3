#pragma once
// Zip extraction over libzip. Stateless and thread-safe; each call works on its own archive (two
// calls into the same folder at once may interleave their files).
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
inline constexpr long kCorruptEntry = 4;         // CRC mismatch, broken data, unsupported method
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
  // single file is written, and so does an archive past the caps by its own claims: before its
  // directory is read, no end record may claim more entries than the cap, nor a directory
  // larger than 256 bytes per entry of the cap (kTooManyEntries). Entries are stored or
  // deflated (any other method fails as kCorruptEntry); each entry's data must end exactly at
  // its declared sizes, compressed and uncompressed, and match its CRC, so an archive that
  // understates its sizes never writes more than the cap. Zip64 fields and data descriptors are
  // read. Links already inside destination are never followed.
  //
  // All or nothing: the entries are extracted into a staging folder beside destination (inside
  // it where none can be made beside), which moves into place by renames only once every entry
  // is good: a missing destination in one rename, an existing one by merging the staged tree
  // into it. A staged file replaces a file or a link of its name; a file or link where the
  // archive has a folder, or a folder where it has a file, fails the extraction before anything
  // moves. A failure leaves destination as it was and nothing staged behind (only an I/O error
  // or a concurrent change in the middle of the final renames could leave part of it moved).
  static ErrorPtr unzipFile(const std::string& archivePath, const std::string& destination);
  static ErrorPtr unzipFile(const std::string& archivePath, const std::string& destination, const Limits& limits);

  // True for "zip" and "cbz", compared exactly.
  static bool isValidFileExtension(std::string_view extension);
};

}  // namespace platform

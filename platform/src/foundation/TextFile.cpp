/*
 * Reads a whole file and returns its text as UTF-8. A byte order mark picks the encoding and is
 * cut off; without one the bytes must already be valid UTF-8. Failures return nullopt, with an
 * error naming the path if the caller gave a place for it.
 */
#include "platform/foundation/TextFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include <unicode/ucnv.h>

#include "platform/foundation/JSON.h"

namespace platform {

namespace {

ErrorPtr readError(long code, const std::string& message, const std::string& path) {
  return makeError(kCocoaErrorDomain, code, message, {{"NSFilePath", path}});
}

// Converts with ICU; absent on any invalid sequence.
std::optional<std::string> convert(const char* from, const std::string& bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* source = ucnv_open(from, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU would otherwise put a substitute character in place of a bad sequence; stopping turns it
  // into a failure.
  ucnv_setToUCallBack(source, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  UConverter* target = ucnv_open("UTF-8", &status);
  std::string out;
  if (U_SUCCESS(status)) {
    // Enough for the worst growth: a 2-byte UTF-16 unit becomes at most 3 bytes of UTF-8, so 10
    // bytes need 15 and get 36.
    out.resize(bytes.size() * 2 + 16);
    char* dst = out.data();
    const char* src = bytes.data();
    // With no pivot buffer given ICU uses its own, which it allows only when the flush flag is
    // set. dst is moved to the end of the written text, from which the next line takes the length.
    ucnv_convertEx(target, source, &dst, out.data() + out.size(), &src, bytes.data() + bytes.size(), nullptr,
                   nullptr, nullptr, nullptr, true, true, &status);
    out.resize(static_cast<std::size_t>(dst - out.data()));
  }
  if (target) ucnv_close(target);
  ucnv_close(source);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

// The length is passed in because the UTF-32 marks hold zero bytes, where a C string would end.
bool startsWith(const std::string& s, const char* prefix, std::size_t n) { return s.compare(0, n, prefix, n) == 0; }

}  // namespace

std::optional<std::string> readTextFile(const std::string& path, ErrorPtr* error) {
  auto failWith = [&](ErrorPtr e) -> std::optional<std::string> {
    if (error) *error = std::move(e);
    return std::nullopt;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return failWith(readError(cocoaerror::kFileReadNoSuchFile, "The file doesn't exist.", path));
    return failWith(readError(cocoaerror::kFileReadUnknown, "The file couldn't be opened.", path));
  }
  std::ifstream in(path, std::ios::binary);
  if (!S_ISREG(st.st_mode) || !in)
    return failWith(readError(cocoaerror::kFileReadUnknown, "The file couldn't be opened.", path));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // FF FE 41 00 fails both four-byte tests, matches the UTF-16LE mark and gives "A". Once a mark
  // matches, a failed conversion is not retried in another encoding.
  std::optional<std::string> text;
  // The longer marks first: a UTF-32LE mark begins like a UTF-16LE one.
  if (startsWith(bytes, "\xFF\xFE\x00\x00", 4)) text = convert("UTF-32LE", bytes.substr(4));
  else if (startsWith(bytes, "\x00\x00\xFE\xFF", 4)) text = convert("UTF-32BE", bytes.substr(4));
  else if (startsWith(bytes, "\xFF\xFE", 2)) text = convert("UTF-16LE", bytes.substr(2));
  else if (startsWith(bytes, "\xFE\xFF", 2)) text = convert("UTF-16BE", bytes.substr(2));
  else if (startsWith(bytes, "\xEF\xBB\xBF", 3)) bytes.erase(0, 3), text = isValidUTF8(bytes) ? std::optional(bytes) : std::nullopt;
  else if (isValidUTF8(bytes)) text = std::move(bytes);
  if (!text)
    return failWith(readError(cocoaerror::kFileReadInapplicableStringEncoding,
                              "The file couldn't be opened because the text encoding of its contents can't be determined.", path));
  return text;
}

}  // namespace platform

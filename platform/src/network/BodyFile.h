#pragma once
// A temporary file that receives a download's body. Removed when its holder ends, unless it was
// released to the caller. Used by one thread at a time; it may move to another between uses.
//
// A body arrives in pieces of at most 16 KiB (one TLS record each), and a system call per piece
// costs more than copying it: pieces are gathered up to kGatherBytes and written in one call.
// So a body that fits is written only by close(), on whichever thread closes the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::detail {

class BodyFile {
 public:
  static constexpr std::size_t kGatherBytes = std::size_t{128} << 10;

  BodyFile() = default;
  ~BodyFile();
  BodyFile(BodyFile&& other) noexcept;
  BodyFile& operator=(BodyFile&& other) noexcept;
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  // Creates a new empty file, mode 0600, named ".download-" + random in directory. False (and
  // nothing created) on failure.
  bool create(const std::string& directory);
  bool isOpen() const { return fd_ >= 0; }
  // Room to gather the first `bytes` of the body (its announced length), up to kGatherBytes.
  void expect(std::uint64_t bytes);
  // Takes all of it; false on a write error (a full disk, for instance). A failure may also
  // show only at a later write() or at close().
  bool write(const char* data, std::size_t length);
  // The bytes taken so far.
  std::uint64_t size() const { return size_; }
  // The bytes taken and not yet written.
  std::size_t gathered() const { return gathered_.size(); }
  // Writes what is gathered; false on a write error.
  bool flush();
  // Writes what is gathered and closes the file; false when either reports an error (its data
  // may be incomplete).
  bool close();
  // Closes and removes the file now (before a failure is reported, so no caller sees it).
  void discard();
  // Why the last create(), write() or close() failed (its errno); 0 when none failed.
  int lastError() const { return error_; }
  // The system's text for lastError(), e.g. "No space left on device".
  std::string lastErrorText() const;
  // Closes the file if open (as close(), whose failure it ignores), keeps it past this holder's
  // end and answers its path.
  std::string release();

 private:
  // Writes the gathered bytes and then `length` more from data, all of it.
  bool writeOut(const char* data, std::size_t length);

  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
  int error_ = 0;
  std::vector<char> gathered_;
};

}  // namespace platform::detail

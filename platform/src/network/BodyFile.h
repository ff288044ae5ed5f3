#pragma once
// A temporary file that receives a download's body. Removed when its holder ends, unless it was
// released to the caller. Used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::detail {

class BodyFile {
 public:
  BodyFile() = default;
  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  // Creates a new empty file, mode 0600, named ".download-" + random in directory. False (and
  // nothing created) on failure.
  bool create(const std::string& directory);
  bool isOpen() const { return fd_ >= 0; }
  // Appends all of it; false on a write error (a full disk, for instance).
  bool write(const char* data, std::size_t length);
  std::uint64_t size() const { return size_; }
  // Closes the file; false when closing reports an error (its data may be incomplete).
  bool close();
  // Closes and removes the file now (before a failure is reported, so no caller sees it).
  void discard();
  // Why the last create(), write() or close() failed (its errno); 0 when none failed.
  int lastError() const { return error_; }
  // The system's text for lastError(), e.g. "No space left on device".
  std::string lastErrorText() const;
  // Keeps the file past this holder's end and answers its path.
  std::string release();

 private:
  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
  int error_ = 0;
};

}  // namespace platform::detail

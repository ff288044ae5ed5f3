/*
 * Collects a body in memory and moves it to a uniquely named file, with writeOut() as the one
 * place where bytes reach the descriptor. create() has to succeed before write(), flush() or
 * close() can. fd_ and path_ carry ownership separately: close() gives up only the descriptor,
 * release() also the path, and discard(), which the destructor runs, closes and unlinks what is
 * still held.
 */
#include "network/BodyFile.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace platform::detail {

BodyFile::~BodyFile() { discard(); }

// The source is left with no descriptor and no path, so its destructor neither closes nor removes
// the file.
BodyFile::BodyFile(BodyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, std::string())),
      size_(std::exchange(other.size_, 0)),
      error_(std::exchange(other.error_, 0)),
      gathered_(std::move(other.gathered_)) {}

BodyFile& BodyFile::operator=(BodyFile&& other) noexcept {
  if (this != &other) {
    // The file held so far must go first, or its descriptor would leak and the file stay behind.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, std::string());
    size_ = std::exchange(other.size_, 0);
    error_ = std::exchange(other.error_, 0);
    gathered_ = std::move(other.gathered_);
  }
  return *this;
}

void BodyFile::discard() {
  gathered_ = {};
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!path_.empty()) ::unlink(std::exchange(path_, std::string()).c_str());
}

bool BodyFile::create(const std::string& directory) {
  if (fd_ >= 0) return false;
  // An embedded NUL would end the path early in the C call and name another directory.
  if (directory.empty() || directory.find('\0') != std::string::npos) {
    error_ = ENOENT;
    return false;
  }
  std::string pattern = directory;
  if (pattern.back() != '/') pattern += '/';
  pattern += ".download-XXXXXX";
  // mkostemp fills the X's in place; the string's own buffer is writable and NUL-terminated.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // O_EXCL: never an existing file or link
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  fd_ = fd;
  path_ = std::move(pattern);
  size_ = 0;
  return true;
}

void BodyFile::expect(std::uint64_t bytes) {
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kGatherBytes));
  if (wanted <= gathered_.capacity()) return;
  try {
    gathered_.reserve(wanted);
  } catch (...) {
    // Without the room, pieces are written as they come.
  }
}

bool BodyFile::write(const char* data, std::size_t length) {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  // With 120 KiB gathered, a 16 KiB piece does not fit in 128, so both go out in one call and the
  // piece is never copied.
  if (gathered_.size() + length <= kGatherBytes) {
    try {
      if (gathered_.capacity() == 0) gathered_.reserve(kGatherBytes);
      gathered_.insert(gathered_.end(), data, data + length);
      size_ += length;
      return true;
    } catch (...) {
      // No memory to gather: written at once below.
    }
  }
  if (!writeOut(data, length)) return false;
  size_ += length;
  return true;
}

bool BodyFile::writeOut(const char* data, std::size_t length) {
  iovec pieces[2] = {{gathered_.data(), gathered_.size()}, {const_cast<char*>(data), length}};
  iovec* next = gathered_.empty() ? pieces + 1 : pieces;
  iovec* const end = pieces + 2;
  while (next != end) {
    const ssize_t written = ::writev(fd_, next, static_cast<int>(end - next));
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    auto left = static_cast<std::size_t>(written);
    // Handles a partial write: of pieces of 100 and 50 bytes with 120 written, the first is done
    // and the second resumes 20 bytes in, with 30 left.
    while (next != end && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
    }
    if (next != end) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
    // Skips empty pieces (a write of nothing).
    while (next != end && next->iov_len == 0) ++next;
  }
  // Keeps the capacity, so the next pieces need no new allocation.
  gathered_.clear();
  return true;
}

bool BodyFile::flush() {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  return gathered_.empty() || writeOut(nullptr, 0);
}

bool BodyFile::close() {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  bool written = gathered_.empty() || writeOut(nullptr, 0);
  gathered_ = {};
  // Given up before the call, so that even a failed close is not tried again on a descriptor
  // number that may be reused.
  const int fd = std::exchange(fd_, -1);
  // An earlier write error is kept in preference to the one from closing.
  if (::close(fd) != 0 && written) {
    error_ = errno;
    written = false;
  }
  return written;
}

std::string BodyFile::lastErrorText() const { return std::system_category().message(error_); }

std::string BodyFile::release() {
  if (fd_ >= 0) close();
  // With path_ empty, the destructor no longer unlinks the file.
  return std::exchange(path_, std::string());
}

}  // namespace platform::detail

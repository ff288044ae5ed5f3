#include "network/BodyFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::detail {

BodyFile::~BodyFile() { discard(); }

void BodyFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!path_.empty()) ::unlink(std::exchange(path_, std::string()).c_str());
}

bool BodyFile::create(const std::string& directory) {
  if (fd_ >= 0) return false;
  if (directory.empty() || directory.find('\0') != std::string::npos) {
    error_ = ENOENT;
    return false;
  }
  std::string pattern = directory;
  if (pattern.back() != '/') pattern += '/';
  pattern += ".download-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // O_EXCL: never an existing file or link
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  fd_ = fd;
  path_.assign(name.data());
  size_ = 0;
  return true;
}

bool BodyFile::write(const char* data, std::size_t length) {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  while (length > 0) {
    const ssize_t written = ::write(fd_, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
    size_ += static_cast<std::uint64_t>(written);
  }
  return true;
}

bool BodyFile::close() {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) == 0) return true;
  error_ = errno;
  return false;
}

std::string BodyFile::lastErrorText() const { return std::system_category().message(error_); }

std::string BodyFile::release() {
  if (fd_ >= 0) close();
  return std::exchange(path_, std::string());
}

}  // namespace platform::detail

/*
 * Wraps POSIX calls and std::filesystem in path-based operations that report failure as an
 * ErrorPtr or an empty optional, and works out the per-user cache, config and documents folders.
 * Write failures carry an errno through writeError, which turns it into a Cocoa-style code while
 * keeping the original number. File creation goes through writeAtomically, which fills a temporary
 * file beside the target and renames it into place. Folder lookups try an absolute XDG variable
 * first, then the home folder, and the application variants append the bundle identifier. They
 * only build strings, so a caller must create the folder before writing there.
 */
#include "platform/foundation/FileManager.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/foundation/Settings.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr long kFileWriteFileExists = 516;

// Several errno values share one code, and those not listed, such as EISDIR or EXDEV, become
// kFileWriteUnknown. The exact number survives only in the NSUnderlyingError entry that writeError
// adds.
long cocoaCodeForWrite(int err) {
  switch (err) {
    case ENOENT: return cocoaerror::kFileNoSuchFile;
    case EEXIST: return kFileWriteFileExists;
    case EACCES:
    case EPERM:
    case EROFS: return cocoaerror::kFileWriteNoPermission;
    case ENOSPC:
    case EDQUOT: return cocoaerror::kFileWriteOutOfSpace;
    default: return cocoaerror::kFileWriteUnknown;
  }
}

ErrorPtr writeError(int err, const std::string& what, const std::string& path) {
  return makeError(kCocoaErrorDomain, cocoaCodeForWrite(err), what + " \u201C" + path + "\u201D: " + std::system_category().message(err),
                   {{"NSFilePath", path}, {"NSUnderlyingError", std::string(kPOSIXErrorDomain) + " " + std::to_string(err)}});
}

// write() may take fewer bytes than asked: with 10 to write and 6 taken, the pointer moves on by 6
// and the loop runs again for the last 4. On false, errno still holds the reason, which the caller
// must save before another call changes it.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // A signal arrived before anything was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// "a/b.txt" gives "a", "/b.txt" gives "/" and a bare "b.txt" gives ".", so the result can always
// be opened as a folder name.
std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The size test keeps the root: "/a//" becomes "/a", but "//" stops at "/".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An XDG variable counts when it is an absolute path other than the root (the XDG base-directory
// rules ignore relative values; the root would put caches at "/").
std::optional<std::string> xdgFolder(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || value[0] != '/') return std::nullopt;
  std::string folder = withoutTrailingSlashes(value);
  if (folder == "/") return std::nullopt;
  return folder;
}

std::string homeFolder() {
  std::string folder;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    folder = withoutTrailingSlashes(home);
  } else {
    // No usable $HOME: the account's home folder, else the temporary folder.
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // A return of 0 with a null found means the account has no entry, so both are tested. pw_dir
    // points into buffer and must be copied into folder before this block ends.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
      folder = withoutTrailingSlashes(found->pw_dir);
    else
      folder = "/tmp";
  }
  return folder == "/" ? std::string() : folder;  // "/" + ".cache", never "//.cache"
}

// With XDG_CACHE_HOME unset and HOME set to "/home/u/", the fallback ".cache" gives
// "/home/u/.cache".
std::string searchPath(const char* variable, const char* fallback) {
  if (auto folder = xdgFolder(variable)) return *folder;
  return homeFolder() + "/" + fallback;
}

// A bundle identifier names one folder only when it has no "/", is not "." or ".." and holds
// no control byte.
bool isFolderName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Where char is signed, the bytes of a non-ASCII UTF-8 name are negative and would pass for
    // control bytes without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// The host app's own folder below a shared one; empty when its identifier names no folder.
std::string applicationFolder(const std::string& shared) {
  const std::string identifier = Settings::get().bundleIdentifier;
  if (!isFolderName(identifier)) return {};
  return shared + "/" + identifier;
}

}  // namespace

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

bool FileManager::fileExists(const std::string& path) const {
  bool isDirectory = false;
  return fileExists(path, isDirectory);
}

// stat() follows links, so a link to a folder counts as a folder and a link whose target is gone
// counts as missing. isDirectory is set on every path, whatever it held before.
bool FileManager::fileExists(const std::string& path, bool& isDirectory) const {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    isDirectory = false;
    return false;
  }
  isDirectory = S_ISDIR(st.st_mode);
  return true;
}

// The two modes treat an existing folder differently: the plain mkdir fails with EEXIST, while the
// intermediate mode succeeds and can be called repeatedly.
ErrorPtr FileManager::createDirectory(const std::string& path, bool withIntermediateDirectories) const {
  if (path.empty()) return writeError(ENOENT, "Could not create the folder", path);
  if (!withIntermediateDirectories) {
    if (::mkdir(path.c_str(), 0755) != 0) return writeError(errno, "Could not create the folder", path);
    return nullptr;
  }
  bool isDirectory = false;
  if (fileExists(path, isDirectory)) {
    return isDirectory ? nullptr : writeError(EEXIST, "A file is in the way of the folder", path);
  }
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    // Another thread may have made it meanwhile.
    if (fileExists(path, isDirectory) && isDirectory) return nullptr;
    return writeError(ec.value(), "Could not create the folder", path);
  }
  return nullptr;
}

ErrorPtr FileManager::removeItem(const std::string& path) const {
  // lstat() rather than fileExists(), so a link with a missing target can still be removed.
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
    return makeError(kCocoaErrorDomain, cocoaerror::kFileNoSuchFile,
                     "\u201C" + path + "\u201D couldn\u2019t be removed because it doesn\u2019t exist.", {{"NSFilePath", path}});
  }
  // remove_all looks at links with symlink_status, so it removes a link and never its target.
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return writeError(ec.value(), "Could not remove", path);
  return nullptr;
}

// Until the rename succeeds, path keeps its old content, and a failure after the temporary file is
// made unlinks that file. The parent folder must already exist. Since rename replaces the name, a
// link at path is itself replaced and its target stays as it was.
ErrorPtr FileManager::writeAtomically(const std::string& path, const Data& data, Durability durability) const {
  if (path.empty() || path.back() == '/') return writeError(EISDIR, "Could not write the file", path);
  const std::string folder = parentOf(path);
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A long name gets a short temporary name, so the temporary file fits where the file fits.
  const std::string tempName = name.size() > 200 ? ".tmp.XXXXXX" : "." + name + ".tmp.XXXXXX";
  // The temporary file must share the target's folder, because rename() cannot cross file systems.
  // For "/x" the folder part is emptied to avoid "//"; for a bare "x" the result starts with "./".
  std::string temp = (folder == "/" ? std::string() : folder) + "/" + tempName;
  // mkstemp replaces the X characters inside temp, so from here on temp holds the real name that
  // rename and unlink need.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return writeError(errno, "Could not write the file", path);
  const bool sync = durability == Durability::PowerLoss;
  // mkstemp creates the file with mode 0600, so fchmod widens it to 0644 regardless of the umask.
  // The fsync must come before the rename, or a power cut could leave the new name on incomplete
  // data.
  const bool written = writeAll(fd, data.data(), data.size()) && ::fchmod(fd, 0644) == 0 && (!sync || ::fsync(fd) == 0);
  // close() can overwrite errno, so the reason for a failed write is saved first. errno is read
  // again below only when the write went well and close() itself failed.
  const int writeErrno = errno;
  if (::close(fd) != 0 || !written) {
    const int err = written ? errno : writeErrno;
    ::unlink(temp.c_str());
    return writeError(err, "Could not write the file", path);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return writeError(err, "Could not write the file", path);
  }
  if (!sync) return nullptr;
  // Make the rename itself durable.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place, so failing to open or sync the folder is not reported as a
  // failed write.
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return nullptr;
}

// A single rename, with no copy to fall back on: moving between file systems fails with EXDEV and
// leaves the source where it was. Errors name the destination.
ErrorPtr FileManager::moveReplacing(const std::string& from, const std::string& to) const {
  if (from.empty()) return writeError(ENOENT, "Could not write the file", to);
  if (to.empty() || to.back() == '/') return writeError(EISDIR, "Could not write the file", to);
  if (::rename(from.c_str(), to.c_str()) != 0) return writeError(errno, "Could not write the file", to);
  return nullptr;
}

bool FileManager::createFile(const std::string& path, const Data& contents) const {
  return writeAtomically(path, contents) == nullptr;
}

// An empty file gives an empty Data, while nullopt means the path could not be read or is a
// folder.
std::optional<Data> FileManager::contents(const std::string& path) const {
  if (path.empty()) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // open() accepts a folder for reading, so folders are turned away here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  Data out;
  // The size is only a hint for the allocation. The loop reads until read() returns 0, so a file
  // that grows, or reports size 0 yet has content, is still read to its end.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return out;
}

// Paths are relative to the folder: a "b" holding "c.txt" gives "b", then "b/c.txt". An empty
// folder gives an empty list, not nullopt.
std::optional<std::vector<std::string>> FileManager::enumerate(const std::string& path) const {
  bool isDirectory = false;
  if (!fileExists(path, isDirectory) || !isDirectory) return std::nullopt;
  const fs::path root(withoutTrailingSlashes(path));
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> entries;
  // The iterator lists a folder, then descends into it, in readdir order; links are not followed.
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    // An error partway ends the walk, and the entries gathered so far are still returned.
    if (ec) break;
    entries.push_back(it->path().lexically_relative(root).string());
  }
  return entries;
}

std::optional<std::uint64_t> FileManager::freeSpace(const std::string& path) const {
  struct statvfs st {};
  if (path.empty() || ::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
  // bytes give 4,096,000. Both are widened first so the product is computed in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::string FileManager::cachesDirectory() const { return searchPath("XDG_CACHE_HOME", ".cache"); }

// Empty when the bundle identifier cannot name a folder, so test for that before appending to the
// result.
std::string FileManager::applicationCachesDirectory() const { return applicationFolder(cachesDirectory()); }

std::string FileManager::applicationConfigDirectory() const { return applicationFolder(configDirectory()); }

std::string FileManager::documentsDirectory() const { return searchPath("XDG_DOCUMENTS_DIR", "Documents"); }

std::string FileManager::configDirectory() const { return searchPath("XDG_CONFIG_HOME", ".config"); }

}  // namespace platform

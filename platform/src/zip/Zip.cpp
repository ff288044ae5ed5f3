#include "platform/zip/Zip.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include <zip.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Settings.h"

namespace platform {

namespace {

constexpr std::size_t kChunk = 256 * 1024;

ErrorPtr zipError(long code, std::string message, const std::string& archive, const std::string& entry = {}) {
  Error::UserInfo info;
  info["NSFilePath"] = archive;
  if (!entry.empty()) info["ZipEntryName"] = entry;
  return makeError(kZipErrorDomain, code, std::move(message), std::move(info));
}

ErrorPtr cannotWrite(const std::string& archive, const std::string& entry, int error = errno) {
  return zipError(ziperror::kCannotWrite, "The entry \"" + entry + "\" cannot be written: " + std::strerror(error),
                  archive, entry);
}

// Owns one file descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::uint64_t littleEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The entry count that the archive's end record (or its zip64 end record) claims. libzip takes
// in the whole directory when it opens an archive, some 300 bytes per entry, so the cap on
// entries is first applied to this count. Absent where no end record is found; libzip judges
// those archives, and its own count is capped again.
std::optional<std::uint64_t> claimedEntryCount(int fd, std::uint64_t size) {
  constexpr std::size_t kEnd = 22;
  constexpr std::size_t kLocator = 20;
  constexpr std::size_t kRecord = 56;
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, kLocator + kEnd + 65535));
  std::vector<unsigned char> bytes(tail);
  if (tail < kEnd || ::pread(fd, bytes.data(), tail, static_cast<off_t>(size - tail)) != static_cast<ssize_t>(tail)) {
    return std::nullopt;
  }
  for (std::size_t at = tail - kEnd + 1; at-- > 0;) {
    const unsigned char* end = bytes.data() + at;
    // The last end record whose comment reaches the end of the file.
    if (littleEndian(end, 4) != 0x06054b50 || at + kEnd + littleEndian(end + 20, 2) != tail) continue;
    const std::uint64_t count = littleEndian(end + 10, 2);
    if (count != 0xFFFF || at < kLocator || littleEndian(end - kLocator, 4) != 0x07064b50) return count;
    const std::uint64_t recordOffset = littleEndian(end - kLocator + 8, 8);
    unsigned char record[kRecord];
    if (size < kRecord || recordOffset > size - kRecord ||
        ::pread(fd, record, kRecord, static_cast<off_t>(recordOffset)) != static_cast<ssize_t>(kRecord) ||
        littleEndian(record, 4) != 0x06064b50) {
      return count;
    }
    return littleEndian(record + 32, 8);
  }
  return std::nullopt;
}

// Owns the open archive (libzip reads the directory, zip64 fields and data descriptors, and
// checks each entry's CRC when its data ends).
class Archive {
 public:
  Archive() = default;
  ~Archive() {
    if (handle_) zip_discard(handle_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  ErrorPtr open(const std::string& path, const Zip::Limits& limits) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // An empty file would read as an archive without entries; a download that came back
    // empty is not one.
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
      return notAnArchive(path);
    }
    const auto claimed = claimedEntryCount(file.get(), static_cast<std::uint64_t>(info.st_size));
    if (claimed && *claimed > limits.maxEntries) return tooManyEntries(path, limits);
    int code = ZIP_ER_OK;
    handle_ = zip_fdopen(file.get(), 0, &code);  // owns the descriptor from here on
    if (!handle_) {
      if (code == ZIP_ER_NOZIP || code == ZIP_ER_OPEN || code == ZIP_ER_NOENT) return notAnArchive(path);
      return zipError(ziperror::kCannotOpenArchive, "The archive's directory is damaged.", path);
    }
    file.release();
    const zip_int64_t count = zip_get_num_entries(handle_, 0);
    if (count < 0) return zipError(ziperror::kCannotOpenArchive, "The archive's directory is damaged.", path);
    if (static_cast<std::uint64_t>(count) > limits.maxEntries) return tooManyEntries(path, limits);
    count_ = static_cast<zip_uint64_t>(count);
    return nullptr;
  }
  zip_t* get() const { return handle_; }
  zip_uint64_t count() const { return count_; }

 private:
  static ErrorPtr notAnArchive(const std::string& path) {
    return zipError(ziperror::kCannotOpenArchive, "The file is missing or is not a zip archive.", path);
  }
  static ErrorPtr tooManyEntries(const std::string& path, const Zip::Limits& limits) {
    return zipError(ziperror::kTooManyEntries,
                    "The archive has more than " + std::to_string(limits.maxEntries) + " entries.", path);
  }
  zip_t* handle_ = nullptr;
  zip_uint64_t count_ = 0;
};

struct Entry {
  zip_uint64_t index = 0;
  std::string name;                   // as stored, for messages
  std::vector<std::string> segments;  // the safe path below the destination
  bool isDirectory = false;
  std::uint64_t declaredSize = 0;
};

// Splits an entry name into segments that cannot leave the destination; absent when it could.
// Empty and "." segments are dropped ("a//b", "./a"); an empty result is the destination itself.
std::optional<std::vector<std::string>> safeSegments(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") segments.emplace_back(segment);
    start = end + 1;
  }
  return segments;
}

// Reads one entry's directory record and judges it. On failure, error is set.
std::optional<Entry> readEntry(zip_t* archive, zip_uint64_t index, const std::string& archivePath, ErrorPtr& error) {
  zip_stat_t info;
  zip_stat_init(&info);
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &info) != 0 || !(info.valid & ZIP_STAT_NAME) ||
      !(info.valid & ZIP_STAT_SIZE) || zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
    error = zipError(ziperror::kCannotOpenArchive, "The archive's directory is damaged.", archivePath);
    return std::nullopt;
  }
  Entry entry;
  entry.index = index;
  entry.name = info.name;
  entry.declaredSize = info.size;

  auto segments = safeSegments(entry.name);
  if (!segments) {
    error = zipError(ziperror::kUnsafeEntry, "The entry \"" + entry.name + "\" would leave the destination folder.",
                     archivePath, entry.name);
    return std::nullopt;
  }
  entry.segments = std::move(*segments);

  // Unix tools keep the file mode in the high half of the external attributes. Only plain
  // files and folders are extracted; a link could point anywhere.
  const auto mode = static_cast<mode_t>((attributes >> 16) & 0xFFFF);
  const mode_t type = mode & S_IFMT;
  if (type != 0 && type != S_IFREG && type != S_IFDIR) {
    const char* what = type == S_IFLNK ? "a symbolic link" : "a special file";
    error = zipError(ziperror::kUnsafeEntry, "The entry \"" + entry.name + "\" is " + what + ".", archivePath,
                     entry.name);
    return std::nullopt;
  }
  entry.isDirectory = type == S_IFDIR || entry.name.back() == '/';
  if (!entry.isDirectory && entry.segments.empty()) {
    error = zipError(ziperror::kUnsafeEntry, "The entry \"" + entry.name + "\" has no file name.", archivePath,
                     entry.name);
    return std::nullopt;
  }
  if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) && info.encryption_method != ZIP_EM_NONE) {
    error = zipError(ziperror::kEncryptedEntry, "The entry \"" + entry.name + "\" is encrypted.", archivePath,
                     entry.name);
    return std::nullopt;
  }
  return entry;
}

// Opens (making when missing) each folder below root, never following a link.
std::optional<Descriptor> openFolders(int root, const std::vector<std::string>& segments, std::size_t count) {
  Descriptor current(::dup(root));
  if (!current.valid()) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const char* segment = segments[i].c_str();
    if (::mkdirat(current.get(), segment, 0755) != 0 && errno != EEXIST) return std::nullopt;
    Descriptor next(::openat(current.get(), segment, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return std::nullopt;  // a file or a link is in the way
    current = std::move(next);
  }
  return current;
}

std::string joined(const std::vector<std::string>& segments) {
  std::string path;
  for (const std::string& segment : segments) {
    if (!path.empty()) path += '/';
    path += segment;
  }
  return path;
}

std::string stagingName() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  return ".unzip-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(random());
}

bool writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

// Moves the contents of one staged folder into the destination's folder of the same place, by
// renames: a staged item whose name is free moves whole, a staged folder that meets a folder
// merges into it, a staged file replaces a file (or a link: never written through). A folder
// met by a file, or a file or link met by a folder, fails. With move false it only checks, so
// that a conflict is found before anything moves.
ErrorPtr moveInto(int staged, int target, const std::string& prefix, bool move, const std::string& archive) {
  // The names first: renaming out of a folder while reading it could skip some.
  std::vector<std::string> names;
  {
    // A descriptor of its own: a duplicate would share (and move) the read position.
    Descriptor listing(::openat(staged, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* folder = listing.valid() ? ::fdopendir(listing.get()) : nullptr;
    if (!folder) return cannotWrite(archive, prefix.empty() ? "." : prefix);
    listing.release();
    errno = 0;
    while (const dirent* item = ::readdir(folder)) {
      const std::string name = item->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    const int error = errno;
    ::closedir(folder);
    if (error != 0) return cannotWrite(archive, prefix.empty() ? "." : prefix, error);
  }
  for (const std::string& name : names) {
    struct stat mine {};
    struct stat theirs {};
    if (::fstatat(staged, name.c_str(), &mine, AT_SYMLINK_NOFOLLOW) != 0) return cannotWrite(archive, prefix + name);
    const bool isFolder = S_ISDIR(mine.st_mode);
    const std::string path = prefix + name + (isFolder ? "/" : "");
    if (::fstatat(target, name.c_str(), &theirs, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return cannotWrite(archive, path);
      if (move && ::renameat(staged, name.c_str(), target, name.c_str()) != 0) return cannotWrite(archive, path);
      continue;
    }
    if (!isFolder) {
      if (S_ISDIR(theirs.st_mode)) return cannotWrite(archive, path, EISDIR);
      if (move && ::renameat(staged, name.c_str(), target, name.c_str()) != 0) return cannotWrite(archive, path);
      continue;
    }
    if (!S_ISDIR(theirs.st_mode)) return cannotWrite(archive, path, ENOTDIR);
    Descriptor from(::openat(staged, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Descriptor to(::openat(target, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.valid() || !to.valid()) return cannotWrite(archive, path);
    if (ErrorPtr error = moveInto(from.get(), to.get(), path, move, archive)) return error;
  }
  return nullptr;
}

// A private folder that the entries are extracted into, beside the destination (or, where no
// folder can be made there, inside it), moved into place only once every entry is good. Until
// then the destination is untouched; on failure nothing of the staging stays, nor any parent
// folder made for it.
class Staging {
 public:
  Staging(const std::string& destination, const std::string& archive) : destination_(destination), archive_(archive) {
    while (destination_.size() > 1 && destination_.back() == '/') destination_.pop_back();
  }
  ~Staging() {
    const FileManager& files = FileManager::defaultManager();
    if (!path_.empty() && files.fileExists(path_)) files.removeItem(path_);
    if (committed_) return;
    for (auto made = madeFolders_.rbegin(); made != madeFolders_.rend(); ++made) ::rmdir(made->c_str());
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  ErrorPtr make() {
    const FileManager& files = FileManager::defaultManager();
    bool isFolder = false;
    if (files.fileExists(destination_, isFolder) && !isFolder) {
      return zipError(ziperror::kCannotWrite, "The destination folder cannot be made: a file is in the way.", archive_);
    }
    const std::filesystem::path above = std::filesystem::path(destination_).parent_path();
    const std::string parent = above.empty() ? std::string(".") : above.string();
    if (ErrorPtr error = makeFolder(parent)) return error;
    Descriptor beside(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name = stagingName();
    struct stat parentInfo {};
    struct stat destinationInfo {};
    // Renames need one file system: a destination that is a mount point of its own stages inside.
    const bool sameDevice = !isFolder || (beside.valid() && ::fstat(beside.get(), &parentInfo) == 0 &&
                                          ::stat(destination_.c_str(), &destinationInfo) == 0 &&
                                          parentInfo.st_dev == destinationInfo.st_dev);
    if (beside.valid() && sameDevice && ::mkdirat(beside.get(), name.c_str(), 0755) == 0) {
      path_ = parent + "/" + name;
    } else {
      if (ErrorPtr error = makeFolder(destination_)) return error;
      Descriptor inside(::open(destination_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!inside.valid() || ::mkdirat(inside.get(), name.c_str(), 0755) != 0) {
        return zipError(ziperror::kCannotWrite,
                        std::string("The destination folder cannot be opened: ") + std::strerror(errno), archive_);
      }
      path_ = destination_ + "/" + name;
    }
    root_ = Descriptor(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root_.valid()) {
      return zipError(ziperror::kCannotWrite,
                      std::string("The destination folder cannot be opened: ") + std::strerror(errno), archive_);
    }
    return nullptr;
  }

  int root() const { return root_.get(); }

  // Puts the staged tree in place: a missing destination in one rename, else merged into it.
  ErrorPtr commit() {
    struct stat info {};
    if (::lstat(destination_.c_str(), &info) != 0 && errno == ENOENT) {
      if (::rename(path_.c_str(), destination_.c_str()) == 0) return done();
      if (errno != EEXIST && errno != ENOTEMPTY) {  // else it was made meanwhile
        return zipError(ziperror::kCannotWrite,
                        std::string("The destination folder cannot be made: ") + std::strerror(errno), archive_);
      }
    }
    if (ErrorPtr error = merge()) return error;
    return done();
  }

 private:
  ErrorPtr merge() {
    Descriptor target(::open(destination_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target.valid()) {
      return zipError(ziperror::kCannotWrite,
                      std::string("The destination folder cannot be opened: ") + std::strerror(errno), archive_);
    }
    if (ErrorPtr conflict = moveInto(root_.get(), target.get(), "", false, archive_)) return conflict;
    return moveInto(root_.get(), target.get(), "", true, archive_);
  }

  ErrorPtr done() {
    committed_ = true;
    return nullptr;
  }

  // Makes the folder with its parents, noting each one made so that a failure can remove it.
  ErrorPtr makeFolder(const std::string& folder) {
    std::vector<std::string> missing;
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
      struct stat info {};
      if (::lstat(at.c_str(), &info) == 0) break;
      missing.push_back(at.string());
      if (at == at.parent_path()) break;
    }
    if (ErrorPtr error = FileManager::defaultManager().createDirectory(folder, true)) {
      return zipError(ziperror::kCannotWrite, "The destination folder cannot be made: " + error->message(), archive_);
    }
    madeFolders_.insert(madeFolders_.end(), missing.rbegin(), missing.rend());
    return nullptr;
  }

  std::string destination_;
  const std::string& archive_;
  std::string path_;                      // of the staging folder, once made
  Descriptor root_;                       // the staging folder
  std::vector<std::string> madeFolders_;  // outermost first
  bool committed_ = false;
};

class Extractor {
 public:
  Extractor(zip_t* archive, const std::string& archivePath, int root)
      : archive_(archive), archivePath_(archivePath), root_(root), buffer_(kChunk) {}

  ErrorPtr extract(const Entry& entry) {
    if (entry.isDirectory) {
      if (!openFolders(root_, entry.segments, entry.segments.size())) return cannotWrite(archivePath_, entry.name);
      return nullptr;
    }
    // The staging folder holds only what this extraction made (no links), so a path below it
    // resolves to the folders made for the earlier entries.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    const std::string path = joined(entry.segments);
    Descriptor file(path.size() < PATH_MAX ? ::openat(root_, path.c_str(), kFlags, 0644) : -1);
    if (!file.valid() && (path.size() >= PATH_MAX || errno == ENOENT)) {
      auto folder = openFolders(root_, entry.segments, entry.segments.size() - 1);
      if (!folder) return cannotWrite(archivePath_, entry.name);
      file = Descriptor(::openat(folder->get(), entry.segments.back().c_str(), kFlags, 0644));
    }
    if (!file.valid()) return cannotWrite(archivePath_, entry.name);
    ErrorPtr error = copy(entry, file.get());
    if (::close(file.release()) != 0 && !error) error = cannotWrite(archivePath_, entry.name);
    return error;
  }

 private:
  // The data must end exactly at the declared size: not before, not after.
  ErrorPtr copy(const Entry& entry, int fd) {
    zip_file_t* file = zip_fopen_index(archive_, entry.index, 0);
    if (!file) return corrupt(entry, "cannot be read.");
    ErrorPtr error;
    std::uint64_t produced = 0;
    while (!error) {
      const zip_int64_t read = zip_fread(file, buffer_.data(), buffer_.size());
      if (read == 0) break;
      if (read < 0) {
        error = readFailure(entry, zip_error_code_zip(zip_file_get_error(file)), produced);
        break;
      }
      if (static_cast<std::uint64_t>(read) > entry.declaredSize - produced) {
        error = corrupt(entry, "holds more than the " + std::to_string(entry.declaredSize) + " bytes it declares.");
        break;
      }
      produced += static_cast<std::uint64_t>(read);
      if (!writeAll(fd, buffer_.data(), static_cast<std::size_t>(read))) error = cannotWrite(archivePath_, entry.name);
    }
    const int closed = zip_fclose(file);
    if (!error && produced != entry.declaredSize) error = readFailure(entry, ZIP_ER_INCONS, produced);
    if (!error && closed != 0) error = readFailure(entry, closed, produced);
    return error;
  }

  ErrorPtr readFailure(const Entry& entry, int code, std::uint64_t produced) const {
    switch (code) {
      case ZIP_ER_CRC:
        return corrupt(entry, "fails its CRC check.");
      case ZIP_ER_INCONS:
        return corrupt(entry, "holds " + std::to_string(produced) + " bytes, not the " +
                                  std::to_string(entry.declaredSize) + " it declares.");
      case ZIP_ER_COMPRESSED_DATA:
      case ZIP_ER_ZLIB:
      case ZIP_ER_EOF:
      case ZIP_ER_READ:
        return corrupt(entry, "holds broken data.");
      default:
        return corrupt(entry, "cannot be read.");
    }
  }

  ErrorPtr corrupt(const Entry& entry, const std::string& what) const {
    return zipError(ziperror::kCorruptEntry, "The entry \"" + entry.name + "\" " + what, archivePath_, entry.name);
  }

  zip_t* archive_;
  const std::string& archivePath_;
  int root_;
  std::vector<char> buffer_;
};

std::string pathExtension(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};  // ".zip" alone is a name, not an extension
  return name.substr(dot + 1);
}

}  // namespace

Zip::Limits Zip::Limits::fromSettings() {
  const auto settings = Settings::get();
  return Limits{settings.zipMaxEntries, settings.zipMaxTotalBytes};
}

bool Zip::isValidFileExtension(std::string_view extension) { return extension == "zip" || extension == "cbz"; }

ErrorPtr Zip::unzipFile(const std::string& archivePath, const std::string& destination) {
  return unzipFile(archivePath, destination, Limits::fromSettings());
}

ErrorPtr Zip::unzipFile(const std::string& archivePath, const std::string& destination, const Limits& limits) {
  try {
    if (!isValidFileExtension(pathExtension(archivePath))) {
      return zipError(ziperror::kUnsupportedFileType, "Only .zip and .cbz files are extracted.", archivePath);
    }
    Archive archive;
    if (ErrorPtr error = archive.open(archivePath, limits)) return error;

    // First pass: judge every entry before anything is written.
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(archive.count()));
    std::uint64_t declared = 0;
    for (zip_uint64_t index = 0; index < archive.count(); ++index) {
      ErrorPtr error;
      auto entry = readEntry(archive.get(), index, archivePath, error);
      if (!entry) return error;
      declared += entry->declaredSize;
      if (entry->declaredSize > limits.maxTotalBytes || declared > limits.maxTotalBytes) {
        return zipError(ziperror::kTooLarge,
                        "The archive expands to more than " + std::to_string(limits.maxTotalBytes) + " bytes.",
                        archivePath, entry->name);
      }
      entries.push_back(std::move(*entry));
    }

    // Second pass: extract, in the archive's order, into the staging folder; then move it in.
    Staging staging(destination, archivePath);
    if (ErrorPtr error = staging.make()) return error;
    Extractor extractor(archive.get(), archivePath, staging.root());
    for (const Entry& entry : entries) {
      if (ErrorPtr error = extractor.extract(entry)) return error;
    }
    return staging.commit();
  } catch (const std::exception& e) {
    return zipError(ziperror::kCannotWrite, std::string("Extraction failed: ") + e.what(), archivePath);
  }
}

}  // namespace platform

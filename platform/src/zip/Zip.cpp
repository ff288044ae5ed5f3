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
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <zip.h>
#include <zlib.h>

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

// The most directory bytes an archive may have for each entry the cap allows. A directory
// record is 46 bytes and the entry's name, extra fields and comment; what zip tools write keeps
// real archives well below this on average. At this bound libzip holds at most about 12 MB
// for the default cap, however small the records are that fill the directory.
constexpr std::uint64_t kDirectoryBytesPerEntry = 256;

std::uint64_t maxDirectoryBytes(const Zip::Limits& limits) {
  if (limits.maxEntries > std::numeric_limits<std::uint64_t>::max() / kDirectoryBytesPerEntry) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return limits.maxEntries * kDirectoryBytesPerEntry;
}

// What one end record says of the central directory.
struct DirectoryClaim {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  bool reachesEnd = false;  // the record's comment ends where the file does
};

// The claims of the end records in the archive's tail, as libzip finds them: it reads the
// directory of every end record in the last 64 KiB, not only of the last one, and takes a
// zip64 end record's values wherever a locator stands before one. libzip holds some 250 bytes
// for each directory record it reads, and reads on past a short count while directory bytes
// are left, so both the count and the directory's size are judged, the larger of the plain
// and the zip64 values, before libzip reads anything. A record whose directory would not end
// before it is left out: libzip refuses it unread (a stray signature in compressed data is
// no claim).
std::vector<DirectoryClaim> directoryClaims(int fd, std::uint64_t size) {
  constexpr std::size_t kEnd = 22;
  constexpr std::size_t kLocator = 20;
  constexpr std::size_t kRecord = 56;
  constexpr std::uint64_t kNoCount = 0xFFFF;
  constexpr std::uint64_t kNoValue = 0xFFFFFFFF;
  std::vector<DirectoryClaim> claims;
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, kLocator + kEnd + 65535));
  std::vector<unsigned char> bytes(tail);
  if (tail < kEnd || ::pread(fd, bytes.data(), tail, static_cast<off_t>(size - tail)) != static_cast<ssize_t>(tail)) {
    return claims;
  }
  const std::uint64_t tailStart = size - tail;
  const auto endsBefore = [](std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
    return length <= limit && offset <= limit - length;
  };
  for (std::size_t at = 0; at + kEnd <= tail; ++at) {
    const unsigned char* end = bytes.data() + at;
    if (littleEndian(end, 4) != 0x06054b50) continue;
    const std::uint64_t position = tailStart + at;
    const std::uint64_t plainEntries = std::max(littleEndian(end + 8, 2), littleEndian(end + 10, 2));
    const std::uint64_t plainBytes = littleEndian(end + 12, 4);
    const std::uint64_t plainOffset = littleEndian(end + 16, 4);
    DirectoryClaim claim;
    claim.reachesEnd = at + kEnd + littleEndian(end + 20, 2) == tail;
    unsigned char record[kRecord];
    std::uint64_t recordOffset = 0;
    bool zip64 = false;
    if (at >= kLocator && littleEndian(end - kLocator, 4) == 0x07064b50) {
      recordOffset = littleEndian(end - kLocator + 8, 8);
      zip64 = endsBefore(recordOffset, kRecord, position - kLocator) &&
              ::pread(fd, record, kRecord, static_cast<off_t>(recordOffset)) == static_cast<ssize_t>(kRecord) &&
              littleEndian(record, 4) == 0x06064b50;
    }
    if (zip64) {
      claim.entries = std::max(littleEndian(record + 24, 8), littleEndian(record + 32, 8));
      claim.bytes = littleEndian(record + 40, 8);
      claim.offset = littleEndian(record + 48, 8);
      if (!endsBefore(claim.offset, claim.bytes, recordOffset)) continue;
      if (plainEntries != kNoCount) claim.entries = std::max(claim.entries, plainEntries);
      if (plainBytes != kNoValue) claim.bytes = std::max(claim.bytes, plainBytes);
    } else {
      claim.entries = plainEntries;
      claim.bytes = plainBytes;
      claim.offset = plainOffset;
      if (!endsBefore(claim.offset, claim.bytes, position)) continue;
    }
    claims.push_back(claim);
  }
  return claims;
}

// The compression method that marks an AES-encrypted entry, whose real method is in an extra
// field. Without that field libzip takes the whole directory for damaged.
constexpr std::uint64_t kAESMarkerMethod = 99;

// The name of the first entry in the claimed directory that is stored with the AES marker.
std::optional<std::string> aesMarkedEntry(int fd, const DirectoryClaim& claim) {
  constexpr std::size_t kHeader = 46;
  unsigned char header[kHeader];
  std::uint64_t at = claim.offset;
  const std::uint64_t end = claim.offset + claim.bytes;
  while (end - at >= kHeader && ::pread(fd, header, kHeader, static_cast<off_t>(at)) == static_cast<ssize_t>(kHeader) &&
         littleEndian(header, 4) == 0x02014b50) {
    const std::uint64_t nameLength = littleEndian(header + 28, 2);
    if (littleEndian(header + 10, 2) == kAESMarkerMethod) {
      std::string name(static_cast<std::size_t>(nameLength), '\0');
      if (::pread(fd, name.data(), name.size(), static_cast<off_t>(at + kHeader)) != static_cast<ssize_t>(name.size())) {
        return std::nullopt;
      }
      return name;
    }
    at += kHeader + nameLength + littleEndian(header + 30, 2) + littleEndian(header + 32, 2);
    if (at > end) break;
  }
  return std::nullopt;
}

ErrorPtr unsupportedMethod(const std::string& archive, const std::string& entry) {
  return zipError(ziperror::kCorruptEntry, "The entry \"" + entry + "\" uses a compression method that is not supported.",
                  archive, entry);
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
    const auto claims = directoryClaims(file.get(), static_cast<std::uint64_t>(info.st_size));
    for (const DirectoryClaim& claim : claims) {
      if (claim.entries > limits.maxEntries || claim.bytes > maxDirectoryBytes(limits)) {
        return tooManyEntries(path, limits);
      }
    }
    int code = ZIP_ER_OK;
    handle_ = zip_fdopen(file.get(), 0, &code);  // owns the descriptor from here on
    if (!handle_) {
      if (code == ZIP_ER_NOZIP || code == ZIP_ER_OPEN || code == ZIP_ER_NOENT) return notAnArchive(path);
      // The directory that reaches the end of the file is the archive's own.
      for (auto claim = claims.rbegin(); claim != claims.rend(); ++claim) {
        if (!claim->reachesEnd) continue;
        if (auto entry = aesMarkedEntry(file.get(), *claim)) return unsupportedMethod(path, *entry);
        break;
      }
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
  std::uint32_t declaredCRC = 0;
  bool deflated = false;  // else stored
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
      !(info.valid & ZIP_STAT_SIZE) || !(info.valid & ZIP_STAT_CRC) || !(info.valid & ZIP_STAT_COMP_METHOD) ||
      zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
    error = zipError(ziperror::kCannotOpenArchive, "The archive's directory is damaged.", archivePath);
    return std::nullopt;
  }
  Entry entry;
  entry.index = index;
  entry.name = info.name;
  entry.declaredSize = info.size;
  entry.declaredCRC = info.crc;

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
  // Stored and deflated data only: for these the end of the data is checked against both
  // declared sizes (see Extractor).
  if (info.comp_method != ZIP_CM_STORE && info.comp_method != ZIP_CM_DEFLATE) {
    error = unsupportedMethod(archivePath, entry.name);
    return std::nullopt;
  }
  entry.deflated = info.comp_method == ZIP_CM_DEFLATE;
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

// Owns one entry opened for reading.
class EntryFile {
 public:
  EntryFile(zip_t* archive, zip_uint64_t index, zip_flags_t flags) : file_(zip_fopen_index(archive, index, flags)) {}
  ~EntryFile() {
    if (file_) zip_fclose(file_);
  }
  EntryFile(const EntryFile&) = delete;
  EntryFile& operator=(const EntryFile&) = delete;
  zip_file_t* get() const { return file_; }
  int errorCode() const { return zip_error_code_zip(zip_file_get_error(file_)); }
  // Closes it now; the result is libzip's error code (the CRC check at the end, for one).
  int close() {
    const int code = zip_fclose(file_);
    file_ = nullptr;
    return code;
  }

 private:
  zip_file_t* file_;
};

// Owns one raw inflate stream.
class Inflater {
 public:
  Inflater() { ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

class Extractor {
 public:
  Extractor(zip_t* archive, const std::string& archivePath, int root)
      : archive_(archive), archivePath_(archivePath), root_(root), buffer_(kChunk), input_(kChunk) {}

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
  ErrorPtr copy(const Entry& entry, int fd) { return entry.deflated ? inflate(entry, fd) : copyStored(entry, fd); }

  // The data must end exactly at the declared size: not before, not after. Stored data is its
  // own compressed form, so this holds for both sizes; libzip checks the CRC at the end.
  ErrorPtr copyStored(const Entry& entry, int fd) {
    EntryFile file(archive_, entry.index, 0);
    if (!file.get()) return corrupt(entry, "cannot be read.");
    std::uint64_t produced = 0;
    for (;;) {
      const zip_int64_t read = zip_fread(file.get(), buffer_.data(), buffer_.size());
      if (read == 0) break;
      if (read < 0) return readFailure(entry, file.errorCode(), produced);
      if (ErrorPtr error = write(entry, fd, buffer_.data(), static_cast<std::size_t>(read), produced)) return error;
    }
    if (produced != entry.declaredSize) return readFailure(entry, ZIP_ER_INCONS, produced);
    if (const int closed = file.close(); closed != 0) return readFailure(entry, closed, produced);
    return nullptr;
  }

  // Deflated data is inflated here from the entry's raw bytes: libzip's inflating stops at the
  // end of the deflate stream and never looks at what follows it, but the stream must end
  // exactly where the declared compressed size does, and its output at the declared size.
  ErrorPtr inflate(const Entry& entry, int fd) {
    EntryFile file(archive_, entry.index, ZIP_FL_COMPRESSED);  // exactly the compressed size
    Inflater inflater;
    if (!file.get() || !inflater.ready()) return corrupt(entry, "cannot be read.");
    z_stream& stream = inflater.stream();
    std::uint64_t produced = 0;
    uLong crc = crc32(0, Z_NULL, 0);
    bool ended = false;
    for (;;) {
      const zip_int64_t read = zip_fread(file.get(), input_.data(), input_.size());
      if (read == 0) break;
      if (read < 0) return readFailure(entry, file.errorCode(), produced);
      if (ended) return corrupt(entry, "holds broken data.");  // bytes after the stream's end
      stream.next_in = reinterpret_cast<Bytef*>(input_.data());
      stream.avail_in = static_cast<uInt>(read);
      do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer_.data());
        stream.avail_out = static_cast<uInt>(buffer_.size());
        const int status = ::inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR: no progress without more input, which the next read brings.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
          return corrupt(entry, "holds broken data.");
        }
        const std::size_t length = buffer_.size() - stream.avail_out;
        if (ErrorPtr error = write(entry, fd, buffer_.data(), length, produced)) return error;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer_.data()), static_cast<uInt>(length));
        ended = status == Z_STREAM_END;
      } while (!ended && (stream.avail_in > 0 || stream.avail_out == 0));
      if (ended && stream.avail_in > 0) return corrupt(entry, "holds broken data.");
    }
    if (!ended) return corrupt(entry, "holds broken data.");  // cut off before the stream's end
    if (produced != entry.declaredSize) return readFailure(entry, ZIP_ER_INCONS, produced);
    if (crc != entry.declaredCRC) return readFailure(entry, ZIP_ER_CRC, produced);
    return nullptr;
  }

  // Writes what was read, never past the declared size.
  ErrorPtr write(const Entry& entry, int fd, const char* data, std::size_t length, std::uint64_t& produced) const {
    if (length > entry.declaredSize - produced) {
      return corrupt(entry, "holds more than the " + std::to_string(entry.declaredSize) + " bytes it declares.");
    }
    produced += length;
    if (!writeAll(fd, data, length)) return cannotWrite(archivePath_, entry.name);
    return nullptr;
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
  std::vector<char> buffer_;  // what is written
  std::vector<char> input_;   // raw deflated bytes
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

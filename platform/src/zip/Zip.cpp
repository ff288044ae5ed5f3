#include "platform/zip/Zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include <minizip/unzip.h>
#include <zlib.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Settings.h"

namespace platform {

namespace {

constexpr std::size_t kMaxNameLength = 65535;  // the zip format's own limit
constexpr std::size_t kChunk = 64 * 1024;

ErrorPtr zipError(long code, std::string message, const std::string& archive, const std::string& entry = {}) {
  Error::UserInfo info;
  info["NSFilePath"] = archive;
  if (!entry.empty()) info["ZipEntryName"] = entry;
  return makeError(kZipErrorDomain, code, std::move(message), std::move(info));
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

// Owns the open archive.
class Archive {
 public:
  explicit Archive(const std::string& path) : handle_(unzOpen64(path.c_str())) {}
  ~Archive() {
    if (handle_) unzClose(handle_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  unzFile get() const { return handle_; }

 private:
  unzFile handle_;
};

struct Entry {
  std::string name;                   // as stored, for messages
  std::vector<std::string> segments;  // the safe path below the destination
  bool isDirectory = false;
  std::uint64_t declaredSize = 0;
  std::uint32_t crc = 0;
};

// The real uncompressed size of an entry whose directory record holds the zip64 placeholder
// 0xFFFFFFFF: the first field of the zip64 extra field (id 1). This minizip does not read it on
// 64-bit systems (it compares with (unsigned long)-1). Absent when the record has none.
std::optional<std::uint64_t> zip64UncompressedSize(const std::vector<unsigned char>& extra, std::size_t length) {
  std::size_t at = 0;
  while (at + 4 <= length) {
    const unsigned id = extra[at] | (extra[at + 1] << 8);
    const std::size_t size = extra[at + 2] | (extra[at + 3] << 8);
    at += 4;
    if (at + size > length) return std::nullopt;
    if (id == 0x0001) {
      if (size < 8) return std::nullopt;
      std::uint64_t value = 0;
      for (int i = 7; i >= 0; --i) value = (value << 8) | extra[at + static_cast<std::size_t>(i)];
      return value;
    }
    at += size;
  }
  return std::nullopt;
}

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

// Reads the current entry's header and judges it. On failure, error is set.
std::optional<Entry> readEntry(unzFile archive, const std::string& archivePath, ErrorPtr& error) {
  unz_file_info64 info{};
  std::vector<char> name(kMaxNameLength + 1, '\0');
  std::vector<unsigned char> extra(kMaxNameLength);
  if (unzGetCurrentFileInfo64(archive, &info, name.data(), name.size(), extra.data(), extra.size(), nullptr, 0) !=
      UNZ_OK) {
    error = zipError(ziperror::kCannotOpenArchive, "The archive's directory is damaged.", archivePath);
    return std::nullopt;
  }
  Entry entry;
  entry.name.assign(name.data(), std::min<std::size_t>(info.size_filename, kMaxNameLength));
  entry.declaredSize = info.uncompressed_size;
  entry.crc = static_cast<std::uint32_t>(info.crc);
  if (info.uncompressed_size == 0xFFFFFFFFu) {
    if (auto real = zip64UncompressedSize(extra, std::min<std::size_t>(info.size_file_extra, extra.size()))) {
      entry.declaredSize = *real;
    }
  }

  auto segments = safeSegments(entry.name);
  if (!segments) {
    error = zipError(ziperror::kUnsafeEntry, "The entry \"" + entry.name + "\" would leave the destination folder.",
                     archivePath, entry.name);
    return std::nullopt;
  }
  entry.segments = std::move(*segments);

  // Unix tools keep the file mode in the high half of the external attributes. Only plain
  // files and folders are extracted; a link could point anywhere.
  const auto mode = static_cast<mode_t>((info.external_fa >> 16) & 0xFFFF);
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
  if (info.flag & 1u) {
    error = zipError(ziperror::kEncryptedEntry, "The entry \"" + entry.name + "\" is encrypted.", archivePath,
                     entry.name);
    return std::nullopt;
  }
  return entry;
}

// Opens (making when missing) each folder below parent, never following a link.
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

std::string temporaryName() {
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

class Extractor {
 public:
  Extractor(unzFile archive, const std::string& archivePath, int root, const Zip::Limits& limits)
      : archive_(archive), archivePath_(archivePath), root_(root), limits_(limits) {}

  ErrorPtr extract(const Entry& entry) {
    if (entry.isDirectory) {
      if (!openFolders(root_, entry.segments, entry.segments.size())) return cannotWrite(entry);
      return nullptr;
    }
    auto folder = openFolders(root_, entry.segments, entry.segments.size() - 1);
    if (!folder) return cannotWrite(entry);
    const std::string& fileName = entry.segments.back();
    const std::string temporary = temporaryName();
    Descriptor file(::openat(folder->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             0644));
    if (!file.valid()) return cannotWrite(entry);

    ErrorPtr error = copyCurrentEntry(entry, file.get());
    if (::close(file.release()) != 0 && !error) error = cannotWrite(entry);
    // rename replaces a file, or a link, of that name; it never writes through either.
    if (!error && ::renameat(folder->get(), temporary.c_str(), folder->get(), fileName.c_str()) != 0) {
      error = cannotWrite(entry);
    }
    if (error) ::unlinkat(folder->get(), temporary.c_str(), 0);
    return error;
  }

 private:
  ErrorPtr copyCurrentEntry(const Entry& entry, int fd) {
    if (unzOpenCurrentFile(archive_) != UNZ_OK) {
      return zipError(ziperror::kCorruptEntry, "The entry \"" + entry.name + "\" cannot be read.", archivePath_,
                      entry.name);
    }
    // Reads no more than the declared size: with a zip64 placeholder minizip's own count of the
    // stored bytes left is 0xFFFFFFFF, and it would read on past the entry. The CRC is checked
    // here too, since minizip checks it only when its own counts reach zero.
    std::vector<char> buffer(kChunk);
    ErrorPtr error;
    std::uint64_t produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    while (produced < entry.declaredSize) {
      const auto want = static_cast<unsigned>(std::min<std::uint64_t>(buffer.size(), entry.declaredSize - produced));
      int read = unzReadCurrentFile(archive_, buffer.data(), want);
      if (read == 0) break;
      if (read < 0) {
        error = zipError(ziperror::kCorruptEntry, "The entry \"" + entry.name + "\" holds broken data.", archivePath_,
                         entry.name);
        break;
      }
      produced += static_cast<std::uint64_t>(read);
      written_ += static_cast<std::uint64_t>(read);
      if (written_ > limits_.maxTotalBytes) {
        error = zipError(ziperror::kTooLarge,
                         "The archive expands to more than " + std::to_string(limits_.maxTotalBytes) + " bytes.",
                         archivePath_, entry.name);
        break;
      }
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(read));
      if (!writeAll(fd, buffer.data(), static_cast<std::size_t>(read))) {
        error = cannotWrite(entry);
        break;
      }
    }
    const int closed = unzCloseCurrentFile(archive_);  // checks the CRC when its counts reached zero
    if (!error && produced != entry.declaredSize) {
      error = zipError(ziperror::kCorruptEntry,
                       "The entry \"" + entry.name + "\" holds " + std::to_string(produced) + " bytes, not the " +
                           std::to_string(entry.declaredSize) + " it declares.",
                       archivePath_, entry.name);
    } else if (!error && (closed == UNZ_CRCERROR || crc != entry.crc)) {
      error = zipError(ziperror::kCorruptEntry, "The entry \"" + entry.name + "\" fails its CRC check.", archivePath_,
                       entry.name);
    } else if (!error && closed != UNZ_OK) {
      error = zipError(ziperror::kCorruptEntry, "The entry \"" + entry.name + "\" cannot be read.", archivePath_,
                       entry.name);
    }
    return error;
  }

  ErrorPtr cannotWrite(const Entry& entry) const {
    const std::string reason = std::strerror(errno);
    return zipError(ziperror::kCannotWrite, "The entry \"" + entry.name + "\" cannot be written: " + reason,
                    archivePath_, entry.name);
  }

  unzFile archive_;
  const std::string& archivePath_;
  int root_;
  Zip::Limits limits_;
  std::uint64_t written_ = 0;
};

// minizip refuses an archive with no entries at all: just the end record, maybe a comment.
bool isEmptyArchive(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return false;
  unsigned char record[22];
  if (::read(file.get(), record, sizeof record) != static_cast<ssize_t>(sizeof record)) return false;
  const unsigned char signature[4] = {'P', 'K', 5, 6};
  const std::size_t commentLength = record[20] | (record[21] << 8);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || static_cast<std::size_t>(info.st_size) != sizeof record + commentLength) {
    return false;
  }
  return std::memcmp(record, signature, 4) == 0 &&
         std::all_of(record + 4, record + 20, [](unsigned char byte) { return byte == 0; });
}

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
    Archive archive(archivePath);
    if (!archive.get()) {
      if (isEmptyArchive(archivePath)) {
        if (!FileManager::defaultManager().createDirectory(destination, true)) return nullptr;
        return zipError(ziperror::kCannotWrite, "The destination folder cannot be made.", archivePath);
      }
      return zipError(ziperror::kCannotOpenArchive, "The file is missing or is not a zip archive.", archivePath);
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) {
      return zipError(ziperror::kCannotOpenArchive, "The archive's directory is damaged.", archivePath);
    }
    if (global.number_entry > limits.maxEntries) {
      return zipError(ziperror::kTooManyEntries,
                      "The archive has more than " + std::to_string(limits.maxEntries) + " entries.", archivePath);
    }

    // First pass: judge every entry before anything is written. (minizip cannot go to the first
    // entry of an archive that has none.)
    std::vector<Entry> entries;
    std::uint64_t declared = 0;
    for (int rc = global.number_entry == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(archive.get());
         rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(archive.get())) {
      if (rc != UNZ_OK) return zipError(ziperror::kCannotOpenArchive, "The archive's directory is damaged.", archivePath);
      ErrorPtr error;
      auto entry = readEntry(archive.get(), archivePath, error);
      if (!entry) return error;
      if (entries.size() + 1 > limits.maxEntries) {
        return zipError(ziperror::kTooManyEntries,
                        "The archive has more than " + std::to_string(limits.maxEntries) + " entries.", archivePath);
      }
      declared += entry->declaredSize;
      if (entry->declaredSize > limits.maxTotalBytes || declared > limits.maxTotalBytes) {
        return zipError(ziperror::kTooLarge,
                        "The archive expands to more than " + std::to_string(limits.maxTotalBytes) + " bytes.",
                        archivePath, entry->name);
      }
      entries.push_back(std::move(*entry));
    }

    if (ErrorPtr error = FileManager::defaultManager().createDirectory(destination, true)) {
      return zipError(ziperror::kCannotWrite, "The destination folder cannot be made: " + error->message(), archivePath);
    }
    Descriptor root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
      return zipError(ziperror::kCannotWrite,
                      std::string("The destination folder cannot be opened: ") + std::strerror(errno), archivePath);
    }

    // Second pass: extract, in the archive's order.
    Extractor extractor(archive.get(), archivePath, root.get(), limits);
    std::size_t index = 0;
    for (int rc = entries.empty() ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(archive.get());
         rc != UNZ_END_OF_LIST_OF_FILE && index < entries.size(); rc = unzGoToNextFile(archive.get()), ++index) {
      if (rc != UNZ_OK) return zipError(ziperror::kCannotOpenArchive, "The archive's directory is damaged.", archivePath);
      if (ErrorPtr error = extractor.extract(entries[index])) return error;
    }
    return nullptr;
  } catch (const std::exception& e) {
    return zipError(ziperror::kCannotWrite, std::string("Extraction failed: ") + e.what(), archivePath);
  }
}

}  // namespace platform

#pragma once
// Builds zip archives with minizip's zip interface, for the tests and the demo ad server,
// including the malformed kinds no well-behaved tool would write (traversal names, links,
// wrong CRCs, understated sizes).
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <minizip/zip.h>
#include <zlib.h>

#include "support/TestServer.h"

namespace testsupport {

struct ZipEntrySpec {
  std::string name;
  std::string data;
  std::optional<std::uint32_t> unixMode;  // stored with "made by Unix" in the external attributes
  bool stored = false;                    // method 0 instead of deflate
  // Raw entries: the bytes go in as given (stored), and the directory records these instead.
  std::optional<std::uint32_t> recordedCRC;
  std::optional<std::uint64_t> recordedSize;
};

inline ZipEntrySpec zipEntry(std::string name, std::string data) {
  ZipEntrySpec entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  return entry;
}
inline ZipEntrySpec zipStored(std::string name, std::string data) {
  ZipEntrySpec entry = zipEntry(std::move(name), std::move(data));
  entry.stored = true;
  return entry;
}
inline ZipEntrySpec zipWithMode(std::string name, std::string data, std::uint32_t unixMode) {
  ZipEntrySpec entry = zipEntry(std::move(name), std::move(data));
  entry.unixMode = unixMode;
  return entry;
}
inline ZipEntrySpec zipFolder(std::string name) { return zipWithMode(std::move(name), "", S_IFDIR | 0755); }
inline ZipEntrySpec zipSymlink(std::string name, std::string target) {
  return zipWithMode(std::move(name), std::move(target), S_IFLNK | 0777);
}
// Stored as given, with a directory record that claims this CRC and size instead of the real ones.
inline ZipEntrySpec zipLying(std::string name, std::string data, std::optional<std::uint32_t> crc,
                             std::optional<std::uint64_t> size) {
  ZipEntrySpec entry = zipEntry(std::move(name), std::move(data));
  entry.recordedCRC = crc;
  entry.recordedSize = size;
  return entry;
}

// Writes the archive; false, after telling the failure handler (a failed test in the test
// programs), when minizip refuses.
inline bool writeZip(const std::string& path, const std::vector<ZipEntrySpec>& entries) {
  auto fail = [&path](const std::string& what) {
    reportSupportFailure("writeZip " + path + ": " + what);
    return false;
  };
  ::zipFile archive = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (archive == nullptr) return fail("cannot create the archive");
  bool ok = true;
  for (const ZipEntrySpec& entry : entries) {
    zip_fileinfo info{};
    uLong madeBy = 20;  // MS-DOS, version 2.0
    if (entry.unixMode) {
      info.external_fa = static_cast<uLong>(*entry.unixMode) << 16;
      madeBy = (3u << 8) | 20u;  // Unix
    }
    const bool raw = entry.recordedCRC || entry.recordedSize;
    const int method = (entry.stored || raw) ? 0 : Z_DEFLATED;
    if (zipOpenNewFileInZip4_64(archive, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, madeBy, 0, 0) != ZIP_OK) {
      ok = fail("cannot add " + entry.name);
      break;
    }
    // Written in pieces, so big entries need no second copy.
    for (std::size_t offset = 0; ok && offset < entry.data.size(); offset += 1 << 20) {
      const std::size_t length = std::min<std::size_t>(1 << 20, entry.data.size() - offset);
      if (zipWriteInFileInZip(archive, entry.data.data() + offset, static_cast<unsigned>(length)) != ZIP_OK) {
        ok = fail("cannot write " + entry.name);
      }
    }
    if (!ok) break;
    int closed;
    if (raw) {
      const uLong realCRC = crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                  static_cast<uInt>(entry.data.size()));
      closed = zipCloseFileInZipRaw64(archive, entry.recordedSize.value_or(entry.data.size()),
                                      entry.recordedCRC.value_or(realCRC));
    } else {
      closed = zipCloseFileInZip(archive);
    }
    if (closed != ZIP_OK) {
      ok = fail("cannot close " + entry.name);
      break;
    }
  }
  if (zipClose(archive, nullptr) != ZIP_OK && ok) return fail("cannot finish the archive");
  return ok;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace testsupport

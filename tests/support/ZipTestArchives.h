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

struct ZipEntryShape {
  std::string name;
  std::string data;
  std::optional<std::uint32_t> unixMode;  // stored with "made by Unix" in the external attributes
  bool stored = false;                    // method 0 instead of deflate
  // Raw entries: the bytes go in as given (stored), and the directory records these instead.
  std::optional<std::uint32_t> recordedCRC;
  std::optional<std::uint64_t> recordedSize;
};

inline ZipEntryShape zipEntry(std::string name, std::string data) {
  ZipEntryShape entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  return entry;
}
inline ZipEntryShape zipStored(std::string name, std::string data) {
  ZipEntryShape entry = zipEntry(std::move(name), std::move(data));
  entry.stored = true;
  return entry;
}
inline ZipEntryShape zipWithMode(std::string name, std::string data, std::uint32_t unixMode) {
  ZipEntryShape entry = zipEntry(std::move(name), std::move(data));
  entry.unixMode = unixMode;
  return entry;
}
inline ZipEntryShape zipFolder(std::string name) { return zipWithMode(std::move(name), "", S_IFDIR | 0755); }
inline ZipEntryShape zipSymlink(std::string name, std::string target) {
  return zipWithMode(std::move(name), std::move(target), S_IFLNK | 0777);
}
// Stored as given, with a directory record that claims this CRC and size instead of the real ones.
inline ZipEntryShape zipLying(std::string name, std::string data, std::optional<std::uint32_t> crc,
                             std::optional<std::uint64_t> size) {
  ZipEntryShape entry = zipEntry(std::move(name), std::move(data));
  entry.recordedCRC = crc;
  entry.recordedSize = size;
  return entry;
}

// Writes the archive; false, after telling the failure handler (a failed test in the test
// programs), when minizip refuses.
inline bool writeZip(const std::string& path, const std::vector<ZipEntryShape>& entries) {
  auto fail = [&path](const std::string& what) {
    reportSupportFailure("writeZip " + path + ": " + what);
    return false;
  };
  ::zipFile archive = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (archive == nullptr) return fail("cannot create the archive");
  bool ok = true;
  for (const ZipEntryShape& entry : entries) {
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

// An archive written byte by byte, for the shapes minizip's writer cannot make: sizes and CRCs
// that disagree with the data of a deflated entry, and zip64 size fields on small entries (the
// 32-bit sizes 0xFFFFFFFF, the real ones in the zip64 extra field).
struct HandZipEntry {
  std::string name;
  std::string data;
  bool deflated = false;
  bool zip64 = false;
  std::optional<std::uint64_t> declaredSize;  // else the real size
  std::optional<std::uint32_t> declaredCRC;   // else the real CRC
};

inline std::string deflateRaw(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    reportSupportFailure("deflateRaw: deflateInit2 failed");
    return "";
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) reportSupportFailure("deflateRaw: deflate did not finish");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

inline void writeHandZip(const std::string& path, const std::vector<HandZipEntry>& entries) {
  std::string archive;
  std::string directory;
  const auto put = [](std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  for (const HandZipEntry& entry : entries) {
    const std::string payload = entry.deflated ? deflateRaw(entry.data) : entry.data;
    const std::uint32_t crc = entry.declaredCRC.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()))));
    const std::uint64_t size = entry.declaredSize.value_or(entry.data.size());
    // As "zip -fz" writes them: the local header holds both sizes in its zip64 field; the
    // directory record only the uncompressed one, its compressed size fitting 32 bits.
    std::string localExtra;
    std::string centralExtra;
    if (entry.zip64) {
      put(localExtra, 0x0001, 2);
      put(localExtra, 16, 2);
      put(localExtra, size, 8);
      put(localExtra, payload.size(), 8);
      put(centralExtra, 0x0001, 2);
      put(centralExtra, 8, 2);
      put(centralExtra, size, 8);
    }
    const auto header = [&](std::string& out, bool central) {
      const std::string& extra = central ? centralExtra : localExtra;
      put(out, central ? 0x02014b50 : 0x04034b50, 4);
      if (central) put(out, 0x031E, 2);  // made by Unix
      put(out, entry.zip64 ? 45 : 20, 2);
      put(out, 0, 2);                          // flags
      put(out, entry.deflated ? 8 : 0, 2);     // method
      put(out, 0, 2);                          // time
      put(out, 0x21, 2);                       // 1980-01-01
      put(out, crc, 4);
      put(out, entry.zip64 && !central ? 0xFFFFFFFF : payload.size(), 4);
      put(out, entry.zip64 ? 0xFFFFFFFF : size, 4);
      put(out, entry.name.size(), 2);
      put(out, extra.size(), 2);
      if (central) {
        put(out, 0, 2);                     // comment
        put(out, 0, 2);                     // disk
        put(out, 0, 2);                     // internal attributes
        put(out, std::uint64_t{0100644} << 16, 4);
        put(out, archive.size(), 4);        // where the local header starts
      }
      out += entry.name;
      out += extra;
    };
    header(directory, true);
    header(archive, false);
    archive += payload;
  }
  const std::size_t directoryOffset = archive.size();
  archive += directory;
  put(archive, 0x06054b50, 4);
  put(archive, 0, 4);
  put(archive, entries.size(), 2);
  put(archive, entries.size(), 2);
  put(archive, directory.size(), 4);
  put(archive, directoryOffset, 4);
  put(archive, 0, 2);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << archive;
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

#pragma once
// Writes zip archives byte by byte, for the tests and the demo ad server: the well-formed kinds
// real tools write (deflated or stored, folders, Unix modes, zip64 fields, data descriptors)
// and the malformed ones no well-behaved tool would (traversal names, links, wrong CRCs, sizes
// that disagree with the data).
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/TestServer.h"

namespace testsupport {

// Where an entry uses the zip64 extra field.
enum class Zip64 {
  none,
  // As "zip -fz" writes small files: the 32-bit sizes are 0xFFFFFFFF in the local header (both
  // sizes in its zip64 field) and the uncompressed one in the directory record.
  sizes,
  // As streaming writers do: every size and the header's offset in the zip64 fields of both
  // headers, and the archive ends with a zip64 end record and its locator.
  sizesAndOffsets,
};

struct ZipEntryShape {
  std::string name;
  std::string data;
  std::optional<std::uint32_t> unixMode;  // stored with "made by Unix" in the external attributes
  bool stored = false;                    // method 0 instead of deflate
  Zip64 zip64 = Zip64::none;
  bool dataDescriptor = false;  // CRC and sizes after the data (flag bit 3), zeros in the local header
  // What the headers claim instead of the real CRC and uncompressed size.
  std::optional<std::uint32_t> declaredCRC;
  std::optional<std::uint64_t> declaredSize;
  // The bytes written as the entry's data instead of its stored or deflated form (the
  // compressed size is theirs), and a compression method other than store or deflate.
  std::optional<std::string> payload;
  std::optional<std::uint16_t> method;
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
// Stored as given, with headers that claim this CRC and size instead of the real ones.
inline ZipEntryShape zipLying(std::string name, std::string data, std::optional<std::uint32_t> crc,
                             std::optional<std::uint64_t> size) {
  ZipEntryShape entry = zipStored(std::move(name), std::move(data));
  entry.declaredCRC = crc;
  entry.declaredSize = size;
  return entry;
}

inline std::uint32_t crcOf(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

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

// Writes the archive, streaming each entry's data to the file; false, after telling the failure
// handler (a failed test in the test programs), when the file cannot be written.
inline bool writeZip(const std::string& path, const std::vector<ZipEntryShape>& entries) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::uint64_t offset = 0;  // of what out has written so far
  std::string directory;
  bool anyZip64End = false;
  const auto put = [](std::string& to, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  const auto emit = [&](const std::string& bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    offset += bytes.size();
  };
  for (const ZipEntryShape& entry : entries) {
    const std::string payload = entry.payload ? *entry.payload : entry.stored ? entry.data : deflateRaw(entry.data);
    const std::uint32_t crc = entry.declaredCRC.value_or(crcOf(entry.data));
    const std::uint64_t size = entry.declaredSize.value_or(entry.data.size());
    const std::uint64_t compressed = payload.size();
    const std::uint64_t headerOffset = offset;
    const bool full = entry.zip64 == Zip64::sizesAndOffsets;
    anyZip64End = anyZip64End || full;
    const std::uint64_t kPlaceholder = 0xFFFFFFFF;

    // A local header with a data descriptor carries zeros where the CRC and sizes go.
    const bool later = entry.dataDescriptor;
    std::string localExtra;
    std::string centralExtra;
    if (entry.zip64 != Zip64::none) {
      put(localExtra, 0x0001, 2);
      put(localExtra, 16, 2);
      put(localExtra, later ? 0 : size, 8);
      put(localExtra, later ? 0 : compressed, 8);
      put(centralExtra, 0x0001, 2);
      put(centralExtra, full ? 24 : 8, 2);
      put(centralExtra, size, 8);
      if (full) {
        put(centralExtra, compressed, 8);
        put(centralExtra, headerOffset, 8);
      }
    }
    const std::uint32_t mode = entry.unixMode.value_or(0);
    const auto header = [&](std::string& to, bool central) {
      const std::string& extra = central ? centralExtra : localExtra;
      put(to, central ? 0x02014b50 : 0x04034b50, 4);
      if (central) put(to, entry.unixMode ? 0x031E : 0x0014, 2);  // made by Unix, or MS-DOS
      put(to, entry.zip64 != Zip64::none ? 45 : 20, 2);
      put(to, later ? 8 : 0, 2);             // flags
      put(to, entry.method.value_or(entry.stored ? 0 : 8), 2);
      put(to, 0, 2);                         // time
      put(to, 0x21, 2);                      // 1980-01-01
      put(to, later && !central ? 0 : crc, 4);
      const bool local = !central;
      if (entry.zip64 == Zip64::none) {
        put(to, later && local ? 0 : compressed, 4);
        put(to, later && local ? 0 : size, 4);
      } else {
        put(to, full || local ? kPlaceholder : compressed, 4);
        put(to, kPlaceholder, 4);
      }
      put(to, entry.name.size(), 2);
      put(to, extra.size(), 2);
      if (central) {
        put(to, 0, 2);  // comment
        put(to, 0, 2);  // disk
        put(to, 0, 2);  // internal attributes
        put(to, std::uint64_t{mode} << 16, 4);
        put(to, full ? kPlaceholder : headerOffset, 4);
      }
      to += entry.name;
      to += extra;
    };
    header(directory, true);
    std::string local;
    header(local, false);
    emit(local);
    emit(payload);
    if (later) {
      std::string descriptor;
      put(descriptor, 0x08074b50, 4);
      put(descriptor, crc, 4);
      const int width = entry.zip64 != Zip64::none ? 8 : 4;
      put(descriptor, compressed, width);
      put(descriptor, size, width);
      emit(descriptor);
    }
  }
  const std::uint64_t directoryOffset = offset;
  emit(directory);
  std::string end;
  if (anyZip64End) {
    const std::uint64_t recordOffset = offset;
    put(end, 0x06064b50, 4);
    put(end, 44, 8);  // the size of what follows
    put(end, 0x031E, 2);
    put(end, 45, 2);
    put(end, 0, 4);
    put(end, 0, 4);
    put(end, entries.size(), 8);
    put(end, entries.size(), 8);
    put(end, directory.size(), 8);
    put(end, directoryOffset, 8);
    put(end, 0x07064b50, 4);  // the locator
    put(end, 0, 4);
    put(end, recordOffset, 8);
    put(end, 1, 4);
  }
  put(end, 0x06054b50, 4);
  put(end, 0, 4);
  put(end, anyZip64End ? 0xFFFF : entries.size(), 2);
  put(end, anyZip64End ? 0xFFFF : entries.size(), 2);
  put(end, anyZip64End ? 0xFFFFFFFF : directory.size(), 4);
  put(end, anyZip64End ? 0xFFFFFFFF : directoryOffset, 4);
  put(end, 0, 2);
  emit(end);
  out.close();
  if (!out) {
    reportSupportFailure("writeZip " + path + ": cannot write the archive");
    return false;
  }
  return true;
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

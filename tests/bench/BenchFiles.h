#pragma once
// The files the curl comparison downloads, the same on every server that serves them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace benchfiles {

struct File {
  std::string name;
  std::size_t size;
};

// 256m.bin, 64m.bin, 1m-0.bin ... 1m-63.bin, 20k-0.bin ... 20k-199.bin and empty.bin (curl's start-up is timed on it).
inline std::vector<File> all() {
  std::vector<File> files = {{"256m.bin", std::size_t{256} << 20}, {"64m.bin", std::size_t{64} << 20}};
  for (int i = 0; i < 64; ++i) files.push_back({"1m-" + std::to_string(i) + ".bin", std::size_t{1} << 20});
  for (int i = 0; i < 200; ++i) files.push_back({"20k-" + std::to_string(i) + ".bin", std::size_t{20} << 10});
  files.push_back({"empty.bin", 0});
  return files;
}

// Bytes that are neither zeros nor worth compressing, made quickly.
inline std::string bytes(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(out.data() + i, &state, 8);
  }
  return out;
}

}  // namespace benchfiles

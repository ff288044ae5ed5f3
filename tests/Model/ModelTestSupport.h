#pragma once
// Small helpers for the record tests: JSON from text, identifier shape, minimal image files.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/foundation/JSON.h"

namespace modeltest {

// Parses with the platform reader (the path every server answer takes); fails the test on error.
inline platform::Json parse(std::string_view text) {
  auto result = platform::JSONSerialization::parse(text);
  if (!result.value) {
    ADD_FAILURE() << "bad JSON in test: " << text;
    return platform::Json::object();
  }
  return *result.value;
}

// {"<key>": <literal>} parsed.
inline platform::Json with(std::string_view key, std::string_view literal) {
  return parse("{\"" + std::string(key) + "\":" + std::string(literal) + "}");
}

// 8-4-4-4-12 upper-case hex digits, version 4, RFC variant.
inline bool isUpperCaseUUID(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'A' || text[19] == 'B');
}

// The smallest header the image stand-in needs: signature and IHDR of a width x height PNG.
inline std::string pngBytes(std::uint32_t width, std::uint32_t height) {
  std::string b("\x89PNG\r\n\x1a\n", 8);
  auto be32 = [&b](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xFF);
  };
  be32(13);
  b += "IHDR";
  be32(width);
  be32(height);
  b += std::string("\x08\x06\x00\x00\x00", 5);
  be32(0);  // CRC (not checked)
  return b;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace modeltest

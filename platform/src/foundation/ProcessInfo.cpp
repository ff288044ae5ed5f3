/*
 * Reads facts about the running process: environment variables, the call stack as text and the
 * executable's name. Nothing is cached, and a failure shows as an absent or empty result.
 */
#include "platform/foundation/ProcessInfo.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform {

std::optional<std::string> ProcessInfo::environment(const std::string& name) {
  // The environment stores "name=value" entries, so a name holding "=" cannot be looked up.
  if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// Not inlined, so that skipping one frame skips exactly this function.
__attribute__((noinline)) std::vector<std::string> ProcessInfo::callStackSymbols() {
  constexpr int kMaxFrames = 128;
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  if (count <= 1) return {};
  // One allocated block holds the pointers and their texts, so a single free() releases it, after
  // the copies are made.
  char** symbols = ::backtrace_symbols(frames, count);
  if (!symbols) return {};
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count - 1));
  for (int i = 1; i < count; ++i) out.emplace_back(symbols[i] ? symbols[i] : "");
  std::free(symbols);
  return out;
}

std::string ProcessInfo::processName() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return exe.filename().string();
}

}  // namespace platform

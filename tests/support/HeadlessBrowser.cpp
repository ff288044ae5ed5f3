/*
 * Runs Chromium as a shell command through popen and collects what it prints on standard output.
 * dumpDOM builds the command line, reads the pipe to its end and returns the text only after a
 * clean exit; titleOf then searches such text without parsing it.
 */
#include "support/HeadlessBrowser.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

#include "platform/foundation/URL.h"
#include "support/TestEnvironment.h"

namespace testsupport {

namespace {

// The text in single quotes for the shell.
std::string quoted(const std::string& text) {
  // A single quote in the text closes the quoted run, adds an escaped quote and reopens it: it's
  // becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

bool headlessBrowserAvailable() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

std::optional<std::string> dumpDOM(const std::string& pagePath, std::chrono::seconds timeout) {
  const std::string profile = makeTempDir("chromium-profile");
  // The timeout program ends an overlong run with a non-zero exit status, so the status check
  // below turns a timeout into an absent result.
  std::string command = "timeout " + std::to_string(timeout.count()) + " chromium --headless --disable-gpu";
  // Chromium refuses to start its sandbox as root.
  if (::geteuid() == 0) command += " --no-sandbox";
  command += " --no-first-run --allow-file-access-from-files --user-data-dir=" + quoted(profile);
  command += " --dump-dom " + quoted(platform::URL::fileURL(pagePath).absoluteString()) + " 2>/dev/null";

  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string document;
  std::array<char, 4096> buffer;
  // Reading to the end before pclose keeps a full pipe from blocking the browser.
  for (std::size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) document.append(buffer.data(), read);
  const int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return document;
}

std::optional<std::string> titleOf(const std::string& document) {
  const std::size_t open = document.find("<title>");
  if (open == std::string::npos) return std::nullopt;
  // 7 is the length of "<title>".
  const std::size_t start = open + 7;
  const std::size_t close = document.find("</title>", start);
  if (close == std::string::npos) return std::nullopt;
  return document.substr(start, close - start);
}

}  // namespace testsupport

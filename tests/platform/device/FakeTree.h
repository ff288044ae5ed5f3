/*
 * Lets a test write made-up kernel files below a temporary root and hand that root to the code
 * being tested.
 */
#pragma once
// A small fake /sys or /proc tree under a fresh test folder.
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TestEnvironment.h"

namespace devicetest {

class FakeTree {
 public:
  FakeTree() : root_(testsupport::makeTempDir("fake-tree")) {}
  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  void write(const std::string& relative, const std::string& contents) const {
    const std::filesystem::path p = path(relative);
    std::filesystem::create_directories(p.parent_path());
    // Truncates an existing file, so a second write replaces the first. The temporary stream
    // closes at the end of the statement, before a reader can open the file.
    std::ofstream(p) << contents;
  }
  void mkdir(const std::string& relative) const { std::filesystem::create_directories(path(relative)); }

 private:
  std::string root_;
};

}  // namespace devicetest

#pragma once
// The NULL-terminated array of C strings that posix_spawn and exec take for their arguments
// and environment.
#include <string>
#include <vector>

namespace testsupport {

// Points into `texts`, which must outlive the array and stay as they are.
inline std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace testsupport

#pragma once
// File-system helpers offered to hosts. Stateless; callable from any thread, also for the same
// folder at the same time.
#include <string>

namespace velantrix {

// When nothing (neither a file nor a folder) exists at the absolute path, creates a folder there
// with any missing parents. Never fails towards the caller: a creation error is dropped, and the
// caller's next write into the folder reports the problem.
void createDirectoryIfNeeded(const std::string& path) noexcept;

}  // namespace velantrix

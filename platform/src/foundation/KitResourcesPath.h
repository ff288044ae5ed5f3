#pragma once
#include <string>

namespace platform {

// The kit's resources folder as fixed when the library was built: the source tree's
// src/Resources for the library used from its build tree, the installed copy for the library
// that `cmake --install` puts in place (the build makes one of each from the same objects).
std::string builtInKitResourcesPath();

}  // namespace platform

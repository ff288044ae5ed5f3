/*
 * Returns the version text held in the kVersion constant.
 */
#include "velantrix/Version.h"

namespace velantrix {
const char* versionString() { return kVersion; }
}  // namespace velantrix

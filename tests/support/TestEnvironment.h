#pragma once
// Every test process runs with its own fresh home: Caches, Documents and the config folder
// point into a temporary folder that is removed at exit.
#include <string>

namespace testsupport {

// The temporary root of this process ($HOME for the tests).
const std::string& testRoot();
// A new empty folder under the test root.
std::string makeTempDir(const std::string& prefix = "tmp");
// A loopback TCP port that nobody listens on now (bound, read back and released), 0 when none
// could be had: connections to it are refused until someone takes it.
int unusedLoopbackPort();

}  // namespace testsupport

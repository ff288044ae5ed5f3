#pragma once
// Every test process runs with its own fresh home: Caches, Documents and the config folder
// point into a temporary folder that is removed at exit.
#include <string>
#include <vector>

namespace testsupport {

// Bundle identifiers that name no single folder, so give an app no folder of its own (neither
// caches nor settings): empty, ".", "..", names that climb out, nest or end in "/", and names
// with control bytes.
inline const std::vector<std::string> kIdentifiersNamingNoFolder = {
    "", ".", "..", "../x", "../../x", "a/b", "/abs", "a/", "a\x01", "a\x7f"};

// The temporary root of this process ($HOME for the tests).
const std::string& testRoot();
// A new empty folder under the test root.
std::string makeTempDir(const std::string& prefix = "tmp");
// A loopback TCP port that nobody listens on now (bound, read back and released), 0 when none
// could be had: connections to it are refused until someone takes it.
int unusedLoopbackPort();

}  // namespace testsupport

#pragma once
// The facade's batches: a number of asynchronous blocks run on one operation queue of a given
// width, each ending when it calls its finish function, and an optional completion that runs
// once, on the thread of the last finish, after every block of the batch has finished.
// Thread-safe; finish may be called from any thread, also before the block returns.
#include <functional>
#include <vector>

namespace velantrix::internal {

// Ends one block's work. Calls after the first do nothing.
using BatchFinish = std::function<void()>;
using BatchBlock = std::function<void(BatchFinish finish)>;

// Starts the blocks in order, at most `width` unfinished at a time. An empty list runs nothing
// (and never the completion).
void runBatch(int width, std::vector<BatchBlock> blocks, std::function<void()> completion);

}  // namespace velantrix::internal

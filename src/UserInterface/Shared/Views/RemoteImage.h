#pragma once
// Remote images for image views: each image view keeps one load of its own. Main thread only.
#include <memory>
#include <optional>

#include "platform/foundation/URL.h"
#include "platform/uikit/Label.h"

namespace velantrix {

// Cancels the view's earlier load, blanks the view, and (with a URL) loads it with a plain GET on
// the shared URL session. The answer's body, decoded on the main queue, becomes the image (null
// when it is no image); a failed load leaves the view blank. Only the view's latest load may set
// its image: an answer of a load that a later call superseded is dropped, even when it arrived
// before that call. The load holds the view only weakly.
void setImage(platform::ImageView& view, const std::optional<platform::URL>& url);

// Tests: how many image views hold a load (finished or not) right now.
std::size_t remoteImageLoadCountForTesting();

}  // namespace velantrix

#pragma once
// The demo host's campaign shows: Velantrix::showCampaign over the host's key window, with a
// scripted user who waits the video out on the real clock and then acts on what the screen
// offers once its page has loaded: the page's click link (then closes the store sheet), else its
// close link, else the screen's close button. Main thread only.
#include <functional>
#include <string>

namespace demo {

// say prints one line of the host's output; done runs once: after the show's completion, or
// when the screen offers nothing to tap (false; the screen then stays up).
void showCampaignAsUser(const std::string& placement, std::function<void(const std::string&)> say,
                        std::function<void(bool success)> done);

}  // namespace demo

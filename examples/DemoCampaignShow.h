#pragma once
// The demo host's campaign shows: a headless key window, then Velantrix::showCampaign with a
// scripted user who waits the video out on the real clock, taps the card's click link and
// closes the store sheet. Main thread only.
#include <functional>
#include <string>

namespace demo {

// say prints one line of the host's output; done runs once, after the show's completion.
void showCampaignAsUser(const std::string& placement, std::function<void(const std::string&)> say,
                        std::function<void(bool success)> done);

}  // namespace demo

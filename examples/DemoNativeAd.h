#pragma once
// The demo host's native ad: precache the placement's native ads with their files, lay out a
// native-ad view in the key window, bind the first ad, print what the view shows, and tap its
// call-to-action twice (the server hears one click). Main thread only.
#include <functional>
#include <string>

namespace demo {

// say prints one line of the host's output; done runs once, when the demo of the ad has ended.
void showNativeAd(const std::string& placement, std::function<void(const std::string&)> say,
                  std::function<void(bool success)> done);

}  // namespace demo

#pragma once
// The example host's scripted user for the two offer screens: shows one over the host's key
// window and, once its page has loaded, takes the offer as a user would: taps the page's first
// click: link, else its close link, and prints what it tapped through `say`. `done` runs once:
// when the screen has ended (or was refused) with the show's success, or with false when the
// page offers nothing to tap (the screen then stays up). Web pages the kit opens go to the
// application's open-URL handler, which the host sets. Main thread only.
#include <functional>
#include <string>

namespace demo {

// The offer wall of the app `appID` with the click id "demo-click". Its page is remote: the host
// fetches it over the platform's URL session, as the browser would, and looks at its links.
void showOfferWallAsUser(const std::string& appID, std::function<void(const std::string& line)> say,
                         std::function<void(bool success)> done);

// The rewardable popup of the placement: once its offer is fetched and the filled template shown.
void showRewardablePopupAsUser(const std::string& placement, std::function<void(const std::string& line)> say,
                               std::function<void(bool success)> done);

}  // namespace demo

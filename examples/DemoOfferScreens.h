#pragma once
// The example host's scripted user for the two offer screens: shows one over the host's key
// window, taps the page's links as a user would and prints what happens through `say`. `done`
// runs once, when the screen has ended (or was refused), with the show's success. Web pages the
// kit opens go to the application's open-URL handler, which the host sets. Main thread only.
#include <functional>
#include <string>

namespace demo {

// The offer wall of the app "offerwall" with the click id "demo-click": the user takes an offer.
void showOfferWallAsUser(std::function<void(const std::string& line)> say, std::function<void(bool success)> done);

// The rewardable popup of the placement "popup": once its offer is fetched and its page shown,
// the user takes the offer.
void showRewardablePopupAsUser(std::function<void(const std::string& line)> say, std::function<void(bool success)> done);

}  // namespace demo

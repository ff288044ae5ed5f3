#pragma once
// What the kit tells its host. Derive from it, override the calls you care about (the others do
// nothing) and hand a shared_ptr to Velantrix::setDelegate(). The kit holds the delegate
// weakly: it never keeps it alive, and a delegate released by the host hears nothing more.
//
// Every call arrives on the main queue (the host's main run loop). The delegate is looked up
// when the call runs, not when it was scheduled. Errors arrive as platform errors; the kit's own
// are VelantrixError objects behind them (asVelantrixError() tells them apart). Null means none.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"

namespace velantrix {

class VelantrixDelegate {
 public:
  using ErrorPtr = std::shared_ptr<const platform::Error>;

  VelantrixDelegate() = default;
  virtual ~VelantrixDelegate() = default;
  VelantrixDelegate(const VelantrixDelegate&) = delete;
  VelantrixDelegate& operator=(const VelantrixDelegate&) = delete;

  // A rewarded video of the placement earned the user `amount` (the server agreed).
  virtual void didReceiveReward(const std::string& placementID, std::int64_t amount) {
    (void)placementID;
    (void)amount;
  }
  // The placement's precache (campaigns or native ads) ended with success.
  virtual void didPrecache(const std::string& placementID) { (void)placementID; }
  // The placement's precache failed, with the reason (null when there is none).
  virtual void didFailPrecache(const std::string& placementID, ErrorPtr error) {
    (void)placementID;
    (void)error;
  }
  // The user clicked an ad of the placement.
  virtual void didReceiveClick(const std::string& placementID) { (void)placementID; }
  // configure() succeeded (also for each later configure once configured).
  virtual void didConfigure() {}
  // configure() failed, with the reason.
  virtual void didFailConfigure(ErrorPtr error) { (void)error; }
};

}  // namespace velantrix

#pragma once
// How a native-ad precache is made. Created and changed by the host; the kit reads it while a
// precache runs and writes it in one place (a count of 6 or more becomes 5 when the precache
// starts). Every accessor is safe from any thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "velantrix/VelantrixAdOptions.h"

namespace velantrix {

class VelantrixNativeAdOptions : public VelantrixAdOptions {
 public:
  VelantrixNativeAdOptions() = default;

  // Download every ad's creatives and app icon before the ads are handed over. Default true;
  // read when the answer arrives.
  bool shouldDownloadAssets() const { return shouldDownloadAssets_.load(); }
  void setShouldDownloadAssets(bool value) { shouldDownloadAssets_.store(value); }

  // How many ads to ask for; default 1. At most 5 are asked for: a precache that starts writes 5
  // back here when the value is 6 or more. No lower bound: 0 and negatives are sent unchanged.
  std::int64_t numberOfAdsToPrecache() const { return numberOfAdsToPrecache_.load(); }
  void setNumberOfAdsToPrecache(std::int64_t value) { numberOfAdsToPrecache_.store(value); }

  // Sent unchanged to the ad server as "creativeType"; default "both".
  std::string creativeType() const {
    std::lock_guard lock(mutex_);
    return creativeType_;
  }
  void setCreativeType(std::string value) {
    std::lock_guard lock(mutex_);
    creativeType_ = std::move(value);
  }

 private:
  std::atomic<bool> shouldDownloadAssets_{true};
  std::atomic<std::int64_t> numberOfAdsToPrecache_{1};
  mutable std::mutex mutex_;
  std::string creativeType_ = "both";
};

}  // namespace velantrix

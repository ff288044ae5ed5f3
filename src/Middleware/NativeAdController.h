#pragma once
// Downloads every file of one native ad (its assets, then its app icon) into the cache folder
// named by the placement, and writes the local paths back into the ad.
//
// Threads: precache() runs on the caller's thread (the facade's batch operation). The paths are
// written into the ad where the file batch ends ("CacheClientQueue", or the calling thread when
// there is nothing to download), before the completion is posted to the queue given. The ad is
// handed to the host only after that, so nothing else touches it meanwhile.
//
// Ownership: make() only; the batch refers to the controller weakly. A controller released
// before its batch ends completes (false, internalError with an empty message) on the batch's
// thread, without the queue.
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"

namespace velantrix {

class Client;
class VelantrixNativeAd;

class NativeAdController : public std::enable_shared_from_this<NativeAdController> {
 public:
  using ErrorPtr = std::shared_ptr<const platform::Error>;
  // (true, null) when every file was downloaded and written; (false, the first file error in
  // list order) when one failed with an error; (false, null) when one arrived but could not be
  // written. Called exactly once.
  using Completion = std::function<void(bool success, ErrorPtr error)>;

  static std::shared_ptr<NativeAdController> make(std::shared_ptr<VelantrixNativeAd> nativeAd,
                                                  std::shared_ptr<Client> client, std::string placementID);
  NativeAdController(const NativeAdController&) = delete;
  NativeAdController& operator=(const NativeAdController&) = delete;

  const std::shared_ptr<VelantrixNativeAd> nativeAd;

  void precache(platform::DispatchQueuePtr queue, Completion completion);

 private:
  NativeAdController(std::shared_ptr<VelantrixNativeAd> nativeAd, std::shared_ptr<Client> client,
                     std::string placementID);

  const std::shared_ptr<Client> client_;
  const std::string placementID_;
};

}  // namespace velantrix

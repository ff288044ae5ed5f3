/*
 * Turns an ad's URLs into one download batch and ties each result back to the ad by source URL,
 * not by position. make() puts the controller under a shared pointer, which precache() needs to
 * take a weak reference to itself. The batch callback writes the paths first and only then posts
 * the outcome to the caller's queue.
 */
#include "Middleware/NativeAdController.h"

#include <utility>
#include <vector>

#include "Middleware/CacheClient.h"
#include "Middleware/FileDownloader.h"
#include "Model/Client.h"
#include "Model/File.h"
#include "Model/NativeAdAccess.h"
#include "velantrix/VelantrixError.h"
#include "velantrix/VelantrixNativeAd.h"
#include "velantrix/VelantrixNativeAdAsset.h"

namespace velantrix {

std::shared_ptr<NativeAdController> NativeAdController::make(std::shared_ptr<VelantrixNativeAd> nativeAd,
                                                             std::shared_ptr<Client> client, std::string placementID) {
  // The constructor is private, so std::make_shared cannot reach it and new is called here.
  return std::shared_ptr<NativeAdController>(
      new NativeAdController(std::move(nativeAd), std::move(client), std::move(placementID)));
}

NativeAdController::NativeAdController(std::shared_ptr<VelantrixNativeAd> nativeAd, std::shared_ptr<Client> client,
                                       std::string placementID)
    : nativeAd(std::move(nativeAd)), client_(std::move(client)), placementID_(std::move(placementID)) {}

void NativeAdController::precache(platform::DispatchQueuePtr queue, Completion completion) {
  // Every asset, empty and repeated URLs too, then the icon when there is one.
  std::vector<std::string> urls;
  for (const auto& asset : nativeAd->assets()) urls.push_back(asset->URL());
  if (!nativeAd->appIconURL().empty()) urls.push_back(nativeAd->appIconURL());

  // The batch does not keep the controller alive, so the caller must hold it until the completion
  // runs.
  std::weak_ptr<NativeAdController> weakSelf = weak_from_this();
  client_->cacheClient->precacheFiles(
      placementID_, urls, "", std::make_shared<FileDownloader>(),
      [weakSelf, queue, completion](bool allDownloaded, const auto& files) {
        auto self = weakSelf.lock();
        if (!self) {
          completion(false, VelantrixError::internalError(std::string()));
          return;
        }
        VelantrixNativeAd& ad = *self->nativeAd;
        ErrorPtr firstError;
        for (const auto& file : files) {
          // The first failure ends the mapping: later files keep no path, even when they arrived.
          if (file->error) {
            firstError = file->error;
            break;
          }
          for (const auto& asset : ad.assets()) {
            if (asset->URL() == file->sourcePath) {
              NativeAdAccess::setFilePath(*asset, file->destinationPath);
              break;
            }
          }
          // Tested apart from the asset loop, whose break leaves only that loop: when an asset and
          // the icon share one URL, a single file sets both paths.
          if (ad.appIconURL() == file->sourcePath) NativeAdAccess::setAppIconFilePath(ad, file->destinationPath);
        }
        // Captures no controller, so the posted completion still runs if the controller is
        // released meanwhile.
        queue->async([completion, allDownloaded, firstError] { completion(allDownloaded, firstError); });
      });
}

}  // namespace velantrix

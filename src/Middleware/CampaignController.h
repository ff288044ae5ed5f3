#pragma once
// Precaches the creatives of one campaign for one placement into the disk cache, so that a
// campaign screen can later show it from there: nothing when a cached campaign has the same
// hash; a "playable" bundle (downloaded, unzipped beside itself, wrapped in "index.html"); any
// other type a video with its end card (both downloaded at once, the end card's page rewritten
// to its cached assets). At most 3 attempts; the retries start at once on the thread where the
// failed attempt ended and report on the main queue. Every file is received into a temporary
// file beside its place in the cache and moved there whole, so no creative sits in memory; a
// write that fails (a full or read-only disk) is never a success.
//
// Threads: precache() runs on the caller's thread. The playable's extraction and the end card's
// rewrite run inside "CacheClientQueue"; the video download ends on the URL session's callback
// queue. The completion runs on the queue given (the main queue after a retry), except for a
// cache hit, which completes on the calling thread before precache() returns.
//
// Ownership: make() only, so the downloads can refer to the controller weakly. The caller keeps
// the controller alive until the completion has run: a playable controller released while its
// download runs reports nothing. A video attempt keeps its controller alive until its end.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"

namespace velantrix {

class Campaign;
class Client;
class File;

class CampaignController : public std::enable_shared_from_this<CampaignController> {
 public:
  using ErrorPtr = std::shared_ptr<const platform::Error>;
  // (true, null) when the campaign's files are on disk; (false, the error) otherwise. Called
  // at most once per precache() call.
  using Completion = std::function<void(bool success, ErrorPtr error)>;

  static std::shared_ptr<CampaignController> make(std::shared_ptr<Campaign> campaign, std::shared_ptr<Client> client,
                                                  std::string placementID);
  CampaignController(const CampaignController&) = delete;
  CampaignController& operator=(const CampaignController&) = delete;

  // The campaign to precache; precache() writes only its identifier, on a cache hit.
  const std::shared_ptr<Campaign> campaign;
  const std::shared_ptr<Client> client;
  // Used only in the test-mode log lines.
  const std::string placementID;

  void precache(platform::DispatchQueuePtr queue, Completion completion);

 private:
  CampaignController(std::shared_ptr<Campaign> campaign, std::shared_ptr<Client> client, std::string placementID);

  void precachePlayable(platform::DispatchQueuePtr queue, int tryCounter, Completion completion);
  void playableFilesDone(bool success, const std::vector<std::shared_ptr<File>>& files,
                         const platform::DispatchQueuePtr& queue, int tryCounter, const Completion& completion);
  // Unzips the downloaded archives and writes "index.html"; the first error stops it.
  ErrorPtr unpackPlayable(const std::vector<std::shared_ptr<File>>& files) const;

  void precacheRewardableVideo(platform::DispatchQueuePtr queue, int tryCounter, Completion completion);
  // The end card's page, found in the campaign's folder, rewritten to its cached assets.
  // Null when it was rewritten or there was nothing to rewrite; the error of a failed write.
  ErrorPtr updateHTMLWithRelativeAssets(const std::vector<std::string>& assetURLs) const;
};

}  // namespace velantrix

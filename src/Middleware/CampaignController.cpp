#include "Middleware/CampaignController.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "Extensions/ErrorExtensions.h"
#include "Middleware/CacheClient.h"
#include "Middleware/EndCardRewriter.h"
#include "Middleware/FileDownloader.h"
#include "Middleware/HTTPClient.h"
#include "Model/Campaign.h"
#include "Model/Client.h"
#include "Model/File.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/URL.h"
#include "platform/zip/Zip.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {

namespace {

constexpr int kLastTry = 2;
constexpr const char* kCannotPrecacheFiles = "Can't precache or save files.";

// The failure of one video attempt, written by the video download and by the end-card batch
// on two threads. Only a present error is stored, so a later "no error" never hides a failure.
class ErrorCell {
 public:
  void store(CampaignController::ErrorPtr error) {
    if (!error) return;
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  CampaignController::ErrorPtr get() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  CampaignController::ErrorPtr error_;
};

// The text after the last "." of the last "/"-separated component, or "" when it has none.
std::string pathExtension(const std::string& text) {
  const std::size_t slash = text.rfind('/');
  const std::size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot < componentStart) return "";
  return text.substr(dot + 1);
}

// The base URL's path, which the downloader removes from each file's cache path; "" when the
// text does not parse or names the root.
std::string pathToRemove(const std::string& baseURL) {
  auto url = platform::URL::parse(baseURL);
  if (!url) return "";
  std::string path = url->path();
  return path == "/" ? "" : path;
}

bool isInside(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

std::string parentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::shared_ptr<CampaignController> CampaignController::make(std::shared_ptr<Campaign> campaign,
                                                             std::shared_ptr<Client> client, std::string placementID) {
  return std::shared_ptr<CampaignController>(
      new CampaignController(std::move(campaign), std::move(client), std::move(placementID)));
}

CampaignController::CampaignController(std::shared_ptr<Campaign> campaign, std::shared_ptr<Client> client,
                                       std::string placementID)
    : campaign(std::move(campaign)), client(std::move(client)), placementID(std::move(placementID)) {}

void CampaignController::precache(platform::DispatchQueuePtr queue, Completion completion) {
  // An empty hash matches nothing (the cache's rule), so a campaign without one is fetched.
  if (auto cached = client->cacheClient->getCampaign(campaign->hash)) {
    campaign->identifier = cached->identifier;
    completion(true, nullptr);
    return;
  }
  if (campaign->isPlayable()) {
    precachePlayable(std::move(queue), 0, std::move(completion));
  } else {
    precacheRewardableVideo(std::move(queue), 0, std::move(completion));
  }
}

// ---- Playable -------------------------------------------------------------------------------

void CampaignController::precachePlayable(platform::DispatchQueuePtr queue, int tryCounter, Completion completion) {
  const std::string removedPath = pathToRemove(campaign->baseURL);
  Velantrix::printLog("Trying to precache HTML files for placement id: " + placementID);

  std::weak_ptr<CampaignController> weakSelf = weak_from_this();
  client->cacheClient->precacheFiles(
      campaign->identifier, {campaign->zippedURL}, removedPath, std::make_shared<FileDownloader>(),
      [weakSelf, queue, tryCounter, completion](bool success, const auto& files) {
        // Released meanwhile: the caller gave up on the outcome.
        auto self = weakSelf.lock();
        if (!self) return;
        self->playableFilesDone(success, files, queue, tryCounter, completion);
      });
}

void CampaignController::playableFilesDone(bool success, const std::vector<std::shared_ptr<File>>& files,
                                           const platform::DispatchQueuePtr& queue, int tryCounter,
                                           const Completion& completion) {
  if (!success) {
    bool anyFileError = false;
    for (const auto& file : files) anyFileError = anyFileError || file->error != nullptr;
    if (tryCounter < kLastTry && anyFileError) {
      precachePlayable(platform::DispatchQueue::main(), tryCounter + 1, completion);
      return;
    }
    ErrorPtr error = VelantrixError::internalError(kCannotPrecacheFiles);
    queue->async([completion, error] { completion(false, error); });
    return;
  }

  // Extraction and page errors are the bundle's own: another download would not mend them.
  if (ErrorPtr error = unpackPlayable(files)) {
    Velantrix::logError(errorMessage(*error));
    queue->async([completion, error] { completion(false, error); });
    return;
  }
  Velantrix::printLog("HTML files successufully downloaded and saved to disk for placement id: " + placementID);
  queue->async([completion] { completion(true, nullptr); });
}

CampaignController::ErrorPtr CampaignController::unpackPlayable(const std::vector<std::shared_ptr<File>>& files) const {
  const auto folder = client->cacheClient->folderPath(campaign->identifier);
  if (!folder) return VelantrixError::internalError(kCannotPrecacheFiles);

  for (const auto& file : files) {
    if (!file->destinationPath) continue;
    const std::string& archive = *file->destinationPath;
    const std::string destination = parentFolder(archive);
    // The downloader keeps files inside the folder; an archive elsewhere is not unpacked.
    if (!isInside(destination, *folder)) {
      return platform::makeError(platform::kZipErrorDomain, platform::ziperror::kUnsafeEntry,
                                 "The archive lies outside the campaign's folder.", {{"NSFilePath", archive}});
    }
    if (ErrorPtr error = platform::Zip::unzipFile(archive, destination)) return error;
  }

  // Cache writes are not synced: the cache is wiped at every start.
  const std::string page = "<html><body>" + campaign->tag + "</body></html>";
  return platform::FileManager::defaultManager().writeAtomically(
      *folder + "/index.html", platform::dataFromString(page), platform::FileManager::Durability::ProcessEnd);
}

// ---- Video and end card ---------------------------------------------------------------------

void CampaignController::precacheRewardableVideo(platform::DispatchQueuePtr queue, int tryCounter,
                                                 Completion completion) {
  Velantrix::printLog("Trying to precache video and endcard for placement id: " + placementID);
  auto cell = std::make_shared<ErrorCell>();
  auto group = std::make_shared<platform::DispatchGroup>();
  std::weak_ptr<CampaignController> weakSelf = weak_from_this();

  group->enter();
  auto videoDone = [weakSelf, cell, group](std::optional<std::string> receivedFile, ErrorPtr error) {
    // The final step below keeps the controller alive until both downloads have ended.
    if (auto self = weakSelf.lock()) {
      if (!receivedFile) {
        // A download that ended with neither a file nor an error still brought no video.
        cell->store(error ? error : VelantrixError::internalError());
        if (error) Velantrix::logError(errorMessage(*error));
      } else {
        std::error_code ignored;
        const std::uintmax_t bytes = std::filesystem::file_size(*receivedFile, ignored);
        Velantrix::printLog("Video successufully downloaded. Size " +
                            std::to_string(ignored ? 0 : bytes / 1024) + "KB  Placement id: " + self->placementID);
        // The cache reports a failed move itself.
        ErrorPtr writeError = self->client->cacheClient->addReceivedFile(*receivedFile, self->campaign->identifier,
                                                                         pathExtension(self->campaign->videoURL));
        if (writeError) {
          cell->store(writeError);
        } else {
          Velantrix::printLog("Video successufully saved to disk for placement id: " + self->placementID);
        }
      }
    } else if (receivedFile) {
      std::remove(receivedFile->c_str());
    }
    group->leave();
  };
  // The video is received beside its place in the cache and moved there whole, so it never
  // sits in memory.
  if (const auto folder = client->cacheClient->videoDownloadFolder()) {
    client->httpClient->downloadFile(campaign->videoURL, *folder, std::move(videoDone));
  } else {
    videoDone(std::nullopt, VelantrixError::internalError("No cache folder to write the video to."));
  }

  if (!campaign->endAssets.empty() && !campaign->endURL.empty()) {
    std::vector<std::string> urls = campaign->endAssets.front();
    urls.push_back(campaign->customImage);
    urls.push_back(campaign->endURL.front());
    group->enter();
    client->cacheClient->precacheFiles(
        campaign->identifier, urls, "", std::make_shared<FileDownloader>(),
        [weakSelf, cell, group, urls](bool success, const auto& files) {
          if (auto self = weakSelf.lock()) {
            if (success) {
              if (ErrorPtr writeError = self->updateHTMLWithRelativeAssets(urls)) {
                Velantrix::logError(errorMessage(*writeError));
                cell->store(writeError);
              } else {
                Velantrix::printLog("End card HTML files successufully downloaded and saved to disk for placement id: " +
                                    self->placementID);
              }
            } else {
              ErrorPtr firstError;
              for (const auto& file : files) {
                if (file->error) {
                  firstError = file->error;
                  break;
                }
              }
              // A file that arrived but could not be saved carries no error; the end card is
              // still missing.
              cell->store(firstError ? firstError : VelantrixError::internalError(kCannotPrecacheFiles));
            }
          }
          group->leave();
        });
  }

  group->notify(queue, [self = shared_from_this(), cell, tryCounter, completion] {
    ErrorPtr error = cell->get();
    if (tryCounter < kLastTry && error) {
      self->precacheRewardableVideo(platform::DispatchQueue::main(), tryCounter + 1, completion);
      return;
    }
    completion(error == nullptr, error);
  });
}

CampaignController::ErrorPtr CampaignController::updateHTMLWithRelativeAssets(
    const std::vector<std::string>& assetURLs) const {
  auto pagePath = client->cacheClient->getHTMLPath(campaign->identifier);
  if (!pagePath) return nullptr;
  const platform::FileManager& files = platform::FileManager::defaultManager();
  auto contents = files.contents(*pagePath);
  if (!contents) return nullptr;
  const std::string_view page(reinterpret_cast<const char*>(contents->data()), contents->size());
  if (!platform::isValidUTF8(page)) return nullptr;
  const std::string rewritten = EndCardRewriter::rewrite(page, assetURLs, campaign->customImage);
  return files.writeAtomically(*pagePath, platform::dataFromString(rewritten),
                               platform::FileManager::Durability::ProcessEnd);
}

}  // namespace velantrix

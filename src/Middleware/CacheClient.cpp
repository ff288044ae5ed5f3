#include "Middleware/CacheClient.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>

#include "Extensions/ErrorExtensions.h"
#include "Middleware/FileDownloader.h"
#include "Middleware/TaskManagement/AsyncBlockOperation.h"
#include "Middleware/TaskManagement/BlockOperationQueue.h"
#include "Model/Campaign.h"
#include "Model/File.h"
#include "Model/RewardableOffer.h"
#include "platform/foundation/FileManager.h"
#include "velantrix/FileManagerExtensions.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {

namespace {

// The root folder for a Caches folder, or empty when there is no safe one: the Caches folder
// must be absolute and not "/" itself, so the folder removed at creation is always a
// "com.velantrix" folder below it and never "/" or a relative path.
std::string rootFolder(const std::string& cachesDirectory) {
  if (cachesDirectory.empty() || cachesDirectory.front() != '/') return {};
  if (cachesDirectory.find('\0') != std::string::npos) return {};
  std::string caches = std::filesystem::path(cachesDirectory).lexically_normal().string();
  while (caches.size() > 1 && caches.back() == '/') caches.pop_back();
  if (caches.empty() || caches == "/") return {};
  return caches + "/" + CacheClient::folderName;
}

// One plain name inside a folder: nothing that climbs out of it or reaches into another.
bool isPlainComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A relative path of one or more names below a folder ("home/banner"): no empty, "." or ".."
// segment, so it stays below the folder, and no control byte.
bool isConfinedRelativePath(std::string_view path) {
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Whether no level of folder below root is a symbolic link: one there (the cache's own writes
// never make one) could lead a write out of the cache. A missing level, or a file in the way,
// ends the walk: nothing deeper exists, and a write there fails by itself.
bool isReachedWithoutLinks(const std::string& root, const std::string& folder) {
  std::size_t slash = root.size();
  while (slash != std::string::npos) {
    slash = folder.find('/', slash + 1);
    const std::string level = folder.substr(0, slash);
    struct stat info {};
    if (::lstat(level.c_str(), &info) != 0) return errno == ENOENT;
    if (S_ISLNK(info.st_mode)) return false;
    if (!S_ISDIR(info.st_mode)) return true;
  }
  return true;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::shared_ptr<const platform::Error> reportWriteFailure(std::shared_ptr<const platform::Error> error) {
  Velantrix::logError(errorMessage(*error));
  return error;
}

}  // namespace

std::shared_ptr<CacheClient> CacheClient::make() {
  return make(platform::FileManager::defaultManager().applicationCachesDirectory());
}

std::shared_ptr<CacheClient> CacheClient::make(const std::string& cachesDirectory) {
  std::shared_ptr<CacheClient> cache(new CacheClient(cachesDirectory));
  cache->clearCache();
  return cache;
}

CacheClient::CacheClient(const std::string& cachesDirectory)
    : cacheDirectoryPath_(rootFolder(cachesDirectory)),
      dispatchQueue_(platform::DispatchQueue::makeSerial("CacheClientQueue")) {}

const std::string& CacheClient::cacheDirectoryPath() const { return cacheDirectoryPath_; }

std::optional<std::string> CacheClient::folderPath(const std::string& identifier) const {
  const std::string& root = cacheDirectoryPath();
  if (root.empty() || !isConfinedRelativePath(identifier)) return std::nullopt;
  return root + "/" + identifier;
}

void CacheClient::clearCache() {
  {
    std::lock_guard lock(mutex_);
    campaignCache_.clear();
    fileCache_.clear();
  }
  const std::string& root = cacheDirectoryPath();
  if (root.empty()) return;
  // Ignored: on a first run there is nothing to remove, and a folder that cannot be removed
  // only keeps stale files that no map refers to.
  (void)platform::FileManager::defaultManager().removeItem(root);
}

std::size_t CacheClient::getNumberOfCampaigns(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = campaignCache_.find(key);
  if (found == campaignCache_.end()) return 0;
  return static_cast<std::size_t>(std::count_if(found->second.begin(), found->second.end(),
                                                [](const auto& campaign) { return !campaign->isUsed(); }));
}

std::vector<std::shared_ptr<Campaign>> CacheClient::getCampaigns(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = campaignCache_.find(key);
  if (found == campaignCache_.end()) return {};
  return found->second;
}

std::shared_ptr<Campaign> CacheClient::getNextCampaign(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = campaignCache_.find(key);
  if (found == campaignCache_.end()) return nullptr;
  for (const auto& campaign : found->second) {
    if (!campaign->isUsed()) return campaign;
  }
  return nullptr;
}

std::shared_ptr<Campaign> CacheClient::getCampaign(const std::string& hash) const {
  // Campaigns without a hash all have the empty one; matching it would hand one campaign's
  // files to an unrelated campaign.
  if (hash.empty()) return nullptr;
  std::lock_guard lock(mutex_);
  for (const auto& [placement, campaigns] : campaignCache_) {
    for (const auto& campaign : campaigns) {
      if (campaign->hash == hash) return campaign;
    }
  }
  return nullptr;
}

void CacheClient::add(std::shared_ptr<Campaign> campaign, const std::string& key) {
  if (!campaign) return;
  std::lock_guard lock(mutex_);
  campaignCache_[key].push_back(std::move(campaign));
}

std::shared_ptr<const RewardableOffer> CacheClient::getOffer(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = offerCache_.find(key);
  return found == offerCache_.end() ? nullptr : found->second;
}

void CacheClient::add(std::shared_ptr<const RewardableOffer> offer, const std::string& key) {
  if (!offer) return;
  std::lock_guard lock(mutex_);
  offerCache_[key] = std::move(offer);
}

std::optional<std::string> CacheClient::videoPath(const std::string& key, const std::string& fileExtension,
                                                  std::shared_ptr<const platform::Error>& failure) const {
  const std::string& root = cacheDirectoryPath();
  if (root.empty()) {
    failure = reportWriteFailure(VelantrixError::internalError("No cache folder to write " + key + " to."));
    return std::nullopt;
  }
  const std::string name = key + "." + fileExtension;
  if (!isPlainComponent(key) || !isPlainComponent(name)) {
    failure = reportWriteFailure(VelantrixError::internalError("Refused to write outside the cache folder: " + name));
    return std::nullopt;
  }
  return root + "/" + name;
}

std::shared_ptr<const platform::Error> CacheClient::add(const platform::Data& data, const std::string& key,
                                                        const std::string& fileExtension) {
  try {
    std::shared_ptr<const platform::Error> failure;
    const auto path = videoPath(key, fileExtension, failure);
    if (!path) return failure;
    createDirectoryIfNeeded(cacheDirectoryPath());
    // Not synced: the cache is wiped at every start, so no file of it has to survive a power
    // loss, and the rename already keeps a half-written one out of sight.
    if (auto error = platform::FileManager::defaultManager().writeAtomically(
            *path, data, platform::FileManager::Durability::ProcessEnd)) {
      return reportWriteFailure(std::move(error));
    }
    std::lock_guard lock(mutex_);
    fileCache_[key] = *path;
    return nullptr;
  } catch (...) {
    // Only allocation failures get here.
    return reportWriteFailure(VelantrixError::internalError("Can't write file: " + key + "." + fileExtension));
  }
}

std::optional<std::string> CacheClient::videoDownloadFolder() const {
  const std::string& root = cacheDirectoryPath();
  if (root.empty()) return std::nullopt;
  createDirectoryIfNeeded(root);
  return root;
}

std::shared_ptr<const platform::Error> CacheClient::addReceivedFile(const std::string& receivedFile,
                                                                    const std::string& key,
                                                                    const std::string& fileExtension) {
  std::shared_ptr<const platform::Error> failure;
  try {
    if (const auto path = videoPath(key, fileExtension, failure)) {
      failure = platform::FileManager::defaultManager().moveReplacing(receivedFile, *path);
      if (!failure) {
        std::lock_guard lock(mutex_);
        fileCache_[key] = *path;
        return nullptr;
      }
      reportWriteFailure(failure);
    }
  } catch (...) {
    failure = reportWriteFailure(VelantrixError::internalError("Can't write file: " + key + "." + fileExtension));
  }
  std::remove(receivedFile.c_str());
  return failure;
}

std::optional<std::string> CacheClient::getFilePath(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = fileCache_.find(key);
  if (found == fileCache_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> CacheClient::getHTMLPath(const std::string& identifier) const {
  auto folder = folderPath(identifier);
  if (!folder) return std::nullopt;
  auto entries = platform::FileManager::defaultManager().enumerate(*folder);
  if (!entries) return std::nullopt;
  // The name alone decides, as the walk yields it: a folder named like a page counts too.
  for (const auto& entry : *entries) {
    if (endsWith(entry, ".html") || endsWith(entry, ".htm")) return *folder + "/" + entry;
  }
  return std::nullopt;
}

std::optional<std::string> CacheClient::rewardablePopup() const {
  std::lock_guard lock(mutex_);
  return rewardablePopup_;
}

void CacheClient::setRewardablePopup(std::optional<std::string> html) {
  std::lock_guard lock(mutex_);
  rewardablePopup_ = std::move(html);
}

void CacheClient::registerDownloadQueue(std::shared_ptr<platform::OperationQueue> queue) {
  if (!queue) return;
  std::lock_guard lock(mutex_);
  downloadQueues_.push_back(std::move(queue));
}

bool CacheClient::unregisterDownloadQueue(const std::shared_ptr<platform::OperationQueue>& queue) {
  std::lock_guard lock(mutex_);
  auto found = std::find(downloadQueues_.begin(), downloadQueues_.end(), queue);
  if (found == downloadQueues_.end()) return false;
  downloadQueues_.erase(found);
  return true;
}

std::size_t CacheClient::numberOfDownloadQueues() const {
  std::lock_guard lock(mutex_);
  return downloadQueues_.size();
}

// ---- File batches ---------------------------------------------------------------------------

void CacheClient::precacheFiles(const std::string& identifier, const std::vector<std::string>& urls,
                                const std::string& pathToRemove, std::shared_ptr<FileDownloaderProtocol> fileDownloader,
                                PrecacheFilesCompletion completion) {
  if (!completion) completion = [](bool, const std::vector<std::shared_ptr<File>>&) {};
  if (urls.empty()) {
    completion(true, {});
    return;
  }
  // An identifier without a folder, or whose folder is reached through a link, fails every file
  // like a URL without a destination.
  std::optional<std::string> basePath = folderPath(identifier);
  if (basePath && !isReachedWithoutLinks(cacheDirectoryPath(), *basePath)) basePath.reset();

  auto queue = std::make_shared<BlockOperationQueue>();
  queue->setMaxConcurrentOperationCount(50);
  queue->setName("com.velantrix.precacheFiles." + identifier);
  registerDownloadQueue(queue);

  std::vector<std::shared_ptr<File>> files;
  files.reserve(urls.size());
  for (const auto& url : urls) files.push_back(std::make_shared<File>(url));

  // The batch end. The registry makes it deliver at most once; the queue is held weakly (its
  // finishing operation keeps it alive while this runs).
  std::weak_ptr<BlockOperationQueue> weakQueue = queue;
  queue->setCompletionBlock([cache = shared_from_this(), weakQueue, files, completion = std::move(completion)] {
    cache->dispatchQueue_->sync([&] {
      auto finished = weakQueue.lock();
      if (!finished || !cache->unregisterDownloadQueue(finished)) return;
      const bool allDownloaded =
          std::all_of(files.begin(), files.end(), [](const auto& file) { return file->isDownloaded; });
      completion(allDownloaded, files);
    });
  });

  std::vector<std::shared_ptr<AsyncBlockOperation>> operations;
  operations.reserve(files.size());
  for (const auto& file : files) {
    operations.push_back(std::make_shared<AsyncBlockOperation>(
        queue, [file, basePath, pathToRemove, fileDownloader](const std::shared_ptr<AsyncBlockOperation>& operation) {
          const auto source = fileDownloader->sourceURL(file->sourcePath);
          const auto destination =
              source && basePath ? fileDownloader->destinationURL(file->sourcePath, *basePath, pathToRemove)
                                 : std::nullopt;
          if (!source || !destination) {
            file->error = VelantrixError::internalError();
            operation->finish();
            return;
          }
          fileDownloader->downloadFile(
              *source, *destination, *basePath,
              [file, operation, fileDownloader, destination = *destination](std::optional<std::string> receivedFile,
                                                                            FileDownloaderProtocol::ErrorPtr error) {
                file->error = std::move(error);
                if (receivedFile && fileDownloader->saveFile(*receivedFile, destination)) {
                  file->isDownloaded = true;
                  file->destinationPath = destination.path();
                }
                operation->finish();
              });
        }));
  }
  queue->addBatch(operations);
}

}  // namespace velantrix

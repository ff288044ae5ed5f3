#pragma once
// The kit's store of everything precached: the cache folder under the app's Caches folder and
// the in-memory maps of campaigns and offers by placement, video paths by campaign identifier
// and the popup template text.
// Threads: any. One mutex guards the maps, the template and the batch registry; it is held only
// for the read or update itself, never across disk work or a call out, so every operation may
// be called from inside a batch completion on "CacheClientQueue". Disk work runs on the
// caller's thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

namespace platform {
class OperationQueue;
}

namespace velantrix {

class Campaign;
class File;
class FileDownloaderProtocol;
class RewardableOffer;

class CacheClient : public std::enable_shared_from_this<CacheClient> {
 public:
  // The cache folder's name inside the Caches folder.
  static constexpr const char* folderName = "com.velantrix";

  // Over the host app's own Caches folder (platform::FileManager::applicationCachesDirectory(),
  // keyed by the bundle identifier), so that one app's start never wipes another's cache.
  // Creating the cache deletes its folder (what an earlier process of the same app left) and
  // starts with empty maps. An identifier that names no folder leaves the cache without one.
  static std::shared_ptr<CacheClient> make();
  // Over the given Caches folder (tests). A folder that is not absolute, or is "/", leaves the
  // cache without a disk folder: nothing is removed, cacheDirectoryPath() is empty and every
  // write fails (reported).
  static std::shared_ptr<CacheClient> make(const std::string& cachesDirectory);

  virtual ~CacheClient() = default;
  CacheClient(const CacheClient&) = delete;
  CacheClient& operator=(const CacheClient&) = delete;

  // Absolute path of the cache's root folder: the app's Caches folder + "/com.velantrix".
  // Fixed at creation. Empty only when there is no usable Caches folder.
  virtual const std::string& cacheDirectoryPath() const;
  // The folder of one identifier (campaign, offer or native placement): root + "/" + identifier.
  // A "/" in the identifier makes subfolders ("home/banner"). Absent when a segment of it is
  // empty, "." or "..", when it holds a control byte, or when the cache has no folder, so the
  // folder always lies below the root. Writers of cache files build their paths with it.
  std::optional<std::string> folderPath(const std::string& identifier) const;

  // Empties the campaign and file maps, then removes the root folder with everything in it
  // (links are removed, never followed). Removal errors are ignored. Called at creation.
  virtual void clearCache();

  // Campaigns by placement. Lists keep the order of addition; used campaigns stay.
  // Number of campaigns of the placement that no screen has taken (isUsed false).
  std::size_t getNumberOfCampaigns(const std::string& key) const;
  // The placement's whole list, used campaigns included (a copy; the records are shared).
  std::vector<std::shared_ptr<Campaign>> getCampaigns(const std::string& key) const;
  // The first campaign of the placement not taken yet; does not mark it.
  std::shared_ptr<Campaign> getNextCampaign(const std::string& key) const;
  // The first cached campaign of any placement (placements in unspecified order, each list in
  // order of addition, used ones included) whose hash equals the argument. An empty hash
  // matches nothing.
  std::shared_ptr<Campaign> getCampaign(const std::string& hash) const;
  // Appends to the placement's list; no duplicate test. A null campaign is ignored.
  void add(std::shared_ptr<Campaign> campaign, const std::string& key);

  // Offers by placement: one per placement, a later one replaces it. A null offer is ignored.
  std::shared_ptr<const RewardableOffer> getOffer(const std::string& key) const;
  void add(std::shared_ptr<const RewardableOffer> offer, const std::string& key);

  // Writes a campaign's video atomically to root + "/" + key + "." + fileExtension (the dot
  // stays for an empty extension), creating the root folder when needed, and records the path
  // under the key. A failed write (also a key or extension that would leave the cache folder)
  // is reported through Velantrix::logError, is not recorded, and is returned (null on success;
  // the caller must not report it again). A failed write leaves an earlier file and record of
  // the key as they were.
  std::shared_ptr<const platform::Error> add(const platform::Data& data, const std::string& key,
                                             const std::string& fileExtension);
  // The folder a video is received into before addReceivedFile() moves it into place: the
  // root folder, created when missing (a failure to create it is left to the download, which
  // then cannot make its file there). Absent when the cache has no folder.
  std::optional<std::string> videoDownloadFolder() const;
  // add(data:...) for a video received into a file in videoDownloadFolder(): moves it to the
  // same path, with the same records, reports and failures. A file not moved is removed.
  std::shared_ptr<const platform::Error> addReceivedFile(const std::string& receivedFile, const std::string& key,
                                                         const std::string& fileExtension);
  // The recorded video path of a campaign identifier; the file is not looked at.
  std::optional<std::string> getFilePath(const std::string& key) const;

  // The page of a creative folder: root + "/" + identifier + "/" + the relative path of the
  // first entry of a deep walk (file-system order) whose path ends in ".html" or ".htm", case
  // sensitive; hidden entries and folders count like files. Absent when the folder cannot be
  // walked or holds none, and for an identifier that folderPath() refuses. Reads the disk on
  // every call.
  std::optional<std::string> getHTMLPath(const std::string& identifier) const;

  // The rewardable popup's HTML template; absent until set.
  std::optional<std::string> rewardablePopup() const;
  void setRewardablePopup(std::optional<std::string> html);

  // Whether every file arrived, and one record per URL in the order of the URLs.
  using PrecacheFilesCompletion =
      std::function<void(bool allDownloaded, const std::vector<std::shared_ptr<File>>& files)>;
  // Downloads the URLs into the identifier's folder, up to 50 at a time, each file received
  // beside its destination and moved into place whole. The completion runs once, after every
  // download has ended, on "CacheClientQueue" (entered synchronously from the thread that
  // finished the last file); for an empty list, at once on the caller's thread, with true, and
  // nothing else happens. Returns before any download ends. A URL that gives no source or no
  // destination inside the folder fails its File with internalError (no message), and so does
  // every URL of an identifier without a folder or whose folder is reached through a symbolic
  // link; a failed transfer or an HTTP status that is not 2xx puts its error into the File; a
  // file that cannot be written (also on a full or read-only disk) stays not downloaded, without
  // an error, and is not reported. Callable from any thread, "CacheClientQueue" and the URL
  // session's callback queue included.
  void precacheFiles(const std::string& identifier, const std::vector<std::string>& urls,
                     const std::string& pathToRemove, std::shared_ptr<FileDownloaderProtocol> fileDownloader,
                     PrecacheFilesCompletion completion);

  // Registry of the file batches still running. A batch registers its queue when it starts and
  // unregisters it when it ends; unregister answers whether it was still registered.
  void registerDownloadQueue(std::shared_ptr<platform::OperationQueue> queue);
  bool unregisterDownloadQueue(const std::shared_ptr<platform::OperationQueue>& queue);
  std::size_t numberOfDownloadQueues() const;

  // Serial queue "CacheClientQueue": batch completions run on it, one at a time. The cache's
  // own operations never wait on it.
  const platform::DispatchQueuePtr& dispatchQueue() const { return dispatchQueue_; }

 protected:
  // Computes the root; does not touch the disk (make() then calls clearCache()).
  explicit CacheClient(const std::string& cachesDirectory);

 private:
  // The path of a key's video; absent with the failure (reported already) when there is none.
  std::optional<std::string> videoPath(const std::string& key, const std::string& fileExtension,
                                       std::shared_ptr<const platform::Error>& failure) const;

  const std::string cacheDirectoryPath_;
  const platform::DispatchQueuePtr dispatchQueue_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<platform::OperationQueue>> downloadQueues_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Campaign>>> campaignCache_;
  std::unordered_map<std::string, std::shared_ptr<const RewardableOffer>> offerCache_;
  std::unordered_map<std::string, std::string> fileCache_;
  std::optional<std::string> rewardablePopup_;
};

}  // namespace velantrix

#pragma once
// One creative (an image or a video) of a native ad. Only the kit creates assets, from the
// server's answer; the host reads them. Shared by reference (std::shared_ptr).
// Threads: the kit writes filePath before it hands the ads to the host; after that, reads from
// any thread are safe, and image() loads at most once even when first read from two threads.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/JSON.h"
#include "platform/uikit/Image.h"

namespace velantrix {

class NativeAdAccess;

class VelantrixNativeAdAsset {
 public:
  struct Size {
    double width = 0;
    double height = 0;
  };

  VelantrixNativeAdAsset(const VelantrixNativeAdAsset&) = delete;
  VelantrixNativeAdAsset& operator=(const VelantrixNativeAdAsset&) = delete;

  // The remote address ("url").
  const std::string& URL() const { return url_; }
  // The server's text unchanged ("type"); the kit's views act on "image" and "video".
  const std::string& type() const { return type_; }
  // "width" and "height" when both are numbers; otherwise 0 x 0.
  Size size() const { return size_; }
  // The local path of the downloaded copy; absent when assets were not downloaded, this one's
  // download failed, or an earlier asset had the same URL.
  std::optional<std::string> filePath() const;

  // Loaded from filePath() at the first read, and that first result stays for good (also when
  // it is null because there was no path yet or the file is no image).
  std::shared_ptr<platform::Image> image() const;
  // Replaces the stored image; null counts as loaded to nothing.
  void setImage(std::shared_ptr<platform::Image> image);

 private:
  friend class NativeAdAccess;
  explicit VelantrixNativeAdAsset(const platform::Json& json);

  std::string url_;
  std::string type_;
  Size size_;

  mutable std::mutex mutex_;  // guards the paths and the image cell
  std::optional<std::string> filePath_;
  std::optional<std::string> internalFilePath_;
  // nullopt: not loaded yet; a null pointer: loaded to nothing.
  mutable std::optional<std::shared_ptr<platform::Image>> image_;
};

}  // namespace velantrix

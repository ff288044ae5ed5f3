/*
 * Builds one asset of a native ad from JSON and serves its local file and image under a lock.
 * setFilePath records where the file lies; image() loads it on first request and then keeps
 * returning that result.
 */
#include "velantrix/VelantrixNativeAdAsset.h"

#include "Model/JSONReaders.h"
#include "Model/NativeAdAccess.h"

namespace velantrix {

using namespace jsonread;

VelantrixNativeAdAsset::VelantrixNativeAdAsset(const platform::Json& json) {
  try {
    readString(json, "url", url_);
    readString(json, "type", type_);
    // Both or neither: a lone width or height is never stored.
    const Json* width = member(json, "width");
    const Json* height = member(json, "height");
    if (width && height) {
      auto w = asDouble(*width);
      auto h = asDouble(*height);
      // Both must be readable as numbers: 320 and 50 give a size, while 320 and the text "50"
      // leave it unset.
      if (w && h) size_ = Size{*w, *h};
    }
  } catch (...) {
    // Only an allocation failure gets here; the rest keeps its defaults.
  }
}

std::optional<std::string> VelantrixNativeAdAsset::filePath() const {
  std::lock_guard lock(mutex_);
  return filePath_;
}

std::shared_ptr<platform::Image> VelantrixNativeAdAsset::image() const {
  std::lock_guard lock(mutex_);
  // A null is kept too, so a call made before the path is set fixes the answer until setImage
  // replaces it.
  if (!image_) image_ = filePath_ ? platform::Image::fromFile(*filePath_) : nullptr;
  return *image_;
}

void VelantrixNativeAdAsset::setImage(std::shared_ptr<platform::Image> image) {
  std::lock_guard lock(mutex_);
  image_ = std::move(image);
}

std::shared_ptr<VelantrixNativeAdAsset> NativeAdAccess::makeAsset(const platform::Json& json) {
  return std::shared_ptr<VelantrixNativeAdAsset>(new VelantrixNativeAdAsset(json));
}

void NativeAdAccess::setFilePath(VelantrixNativeAdAsset& asset, std::optional<std::string> path) {
  std::lock_guard lock(asset.mutex_);
  // Copied first, because the next line moves the text out of path.
  asset.internalFilePath_ = path;
  asset.filePath_ = std::move(path);
}

std::optional<std::string> NativeAdAccess::internalFilePath(const VelantrixNativeAdAsset& asset) {
  std::lock_guard lock(asset.mutex_);
  return asset.internalFilePath_;
}

}  // namespace velantrix

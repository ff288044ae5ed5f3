#pragma once
// The OS's image object, headless: it knows the format and the pixel size read from the file's
// header; nothing is decoded or drawn. Immutable: share it between threads as
// std::shared_ptr<Image>.
#include <memory>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Data.h"

namespace platform {

class Image {
 public:
  enum class Format { PNG, JPEG, GIF };

  // Null when the file is missing, unreadable or not a PNG, JPEG or GIF with a non-zero size.
  // Reads only the header bytes it needs (a large non-image file is not loaded whole).
  static std::shared_ptr<Image> fromFile(const std::string& path);
  // Null when the bytes are not a PNG, JPEG or GIF with a non-zero size.
  static std::shared_ptr<Image> fromData(const Data& data);
  // The bundle's resource "<name>.png" (or the name as given when it has an extension),
  // read anew at each call; null when the bundle has no such image.
  static std::shared_ptr<Image> named(const std::string& name, const Bundle& bundle);

  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  Format format() const { return format_; }
  // Pixel size from the header (the image's size at scale 1).
  double width() const { return width_; }
  double height() const { return height_; }
  // The name it was looked up by (named()); empty for other images.
  const std::string& name() const { return name_; }

 private:
  Image(Format format, double width, double height) : format_(format), width_(width), height_(height) {}

  Format format_;
  double width_;
  double height_;
  std::string name_;
};

}  // namespace platform

/*
 * Holds what a label and an image view show. The setters assert the main thread and only store
 * their value; none of them asks for layout or drawing. Both kinds of view start with user
 * interaction off, so a caller that wants touches on one must switch it on.
 */
#include "platform/uikit/Label.h"

#include "platform/uikit/MainThread.h"

namespace platform {

std::shared_ptr<Label> Label::make(Rect frame) { return std::make_shared<Label>(frame); }

Label::Label(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

void Label::setText(std::optional<std::string> text) {
  PLATFORM_ASSERT_MAIN_THREAD();
  text_ = std::move(text);
}

void Label::setFont(Font font) {
  PLATFORM_ASSERT_MAIN_THREAD();
  font_ = std::move(font);
}

void Label::setTextColor(Color color) {
  PLATFORM_ASSERT_MAIN_THREAD();
  textColor_ = color;
}

void Label::setTextAlignment(TextAlignment alignment) {
  PLATFORM_ASSERT_MAIN_THREAD();
  alignment_ = alignment;
}

void Label::setNumberOfLines(int lines) {
  PLATFORM_ASSERT_MAIN_THREAD();
  numberOfLines_ = lines;
}

std::shared_ptr<ImageView> ImageView::make(Rect frame) { return std::make_shared<ImageView>(frame); }

ImageView::ImageView(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

void ImageView::setImage(std::shared_ptr<Image> image) {
  PLATFORM_ASSERT_MAIN_THREAD();
  image_ = std::move(image);
}

void ImageView::setHighlightedImage(std::shared_ptr<Image> image) {
  PLATFORM_ASSERT_MAIN_THREAD();
  highlightedImage_ = std::move(image);
}

void ImageView::setHighlighted(bool highlighted) {
  PLATFORM_ASSERT_MAIN_THREAD();
  highlighted_ = highlighted;
}

// The highlighted image is used only when the flag is set and such an image exists; otherwise this
// falls back to the normal image, which may be null.
std::shared_ptr<Image> ImageView::displayedImage() const {
  return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

}  // namespace platform

#pragma once
// A text label, headless (nothing is measured or drawn). Main thread only.
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/Image.h"
#include "platform/uikit/View.h"

namespace platform {

class Label : public View {
 public:
  static std::shared_ptr<Label> make(Rect frame = {});
  // The OS's label: not interactive, system font 17, black text, natural alignment.
  explicit Label(Rect frame = {});

  // Absent until set (the OS's nil text).
  const std::optional<std::string>& text() const { return text_; }
  void setText(std::optional<std::string> text);
  const Font& font() const { return font_; }
  void setFont(Font font);
  Color textColor() const { return textColor_; }
  void setTextColor(Color color);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment);
  int numberOfLines() const { return numberOfLines_; }
  void setNumberOfLines(int lines);

 private:
  std::optional<std::string> text_;
  Font font_ = Font::system(17);
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Natural;
  int numberOfLines_ = 1;
};

class ImageView : public View {
 public:
  static std::shared_ptr<ImageView> make(Rect frame = {});
  // Not interactive, as on the OS.
  explicit ImageView(Rect frame = {});

  const std::shared_ptr<Image>& image() const { return image_; }
  void setImage(std::shared_ptr<Image> image);
  const std::shared_ptr<Image>& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(std::shared_ptr<Image> image);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  // What it shows now: the highlighted image while highlighted and set, else the image.
  std::shared_ptr<Image> displayedImage() const;

 private:
  std::shared_ptr<Image> image_;
  std::shared_ptr<Image> highlightedImage_;
  bool highlighted_ = false;
};

}  // namespace platform

#pragma once
// What the demo host's scripted user shares across the screens: the host's own window, the
// screen the kit has on show, and the links a page offers. The user acts only on what a page
// offers and says what it taps. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"
#include "platform/webkit/WebEngineView.h"

namespace demo {

using Say = std::function<void(const std::string& line)>;

// The app's root controller in its key window, made on first use: what the kit presents over.
std::shared_ptr<platform::ViewController> hostRoot();

// The screen the kit has on show over the host's root; null when none.
std::shared_ptr<platform::ViewController> screenOnShow();

// The first view of type T in the tree (the view itself included), depth first.
template <class T>
std::shared_ptr<T> findView(const std::shared_ptr<platform::View>& view) {
  if (!view) return nullptr;
  if (auto found = std::dynamic_pointer_cast<T>(view)) return found;
  for (const auto& subview : view->subviews()) {
    if (auto found = findView<T>(subview)) return found;
  }
  return nullptr;
}

// A page is on show and nothing is still loading: only then does a tap land on it (a tap on a
// page still loading goes to a page that is not there yet).
bool pageLoaded(const platform::WebEngineView& page);

// The HTML of the page last loaded: the text itself, or the contents of its file. Empty when
// there is none (a remote page: the headless engine fetches nothing).
std::string pageHTML(const platform::WebEngineView& page);

// The links the HTML offers (its href attributes), in page order.
std::vector<std::string> linksOf(const std::string& html);

// The first of the links with this scheme (compared without case).
std::optional<std::string> firstLinkWithScheme(const std::vector<std::string>& links, const std::string& scheme);

// "a, b, c", or "none".
std::string listed(const std::vector<std::string>& links);

// The user taps the link on the page; says so. Whether the page followed it.
bool tapLink(const Say& say, platform::WebEngineView& page, const std::string& link);

}  // namespace demo

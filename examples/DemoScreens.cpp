/*
 * Gives the scripted user a window to act in and a way to read and tap the links of a page. A
 * page's HTML goes through linksOf, then firstLinkWithScheme picks one link and tapLink hands it
 * to the web engine. The link search is a text scan, not an HTML parser: it looks in a lower-case
 * copy and cuts the result from the original at the same offsets.
 */
#include "DemoScreens.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/TextFile.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"

namespace demo {

namespace {

// Works byte by byte, so the length and offsets stay those of the input. The unsigned char
// parameter matters: a negative value passed to tolower is undefined.
std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::shared_ptr<platform::ViewController> hostRoot() {
  auto window = platform::Application::shared().keyWindow();
  // A key window without a root controller is replaced too, so there is a controller to present
  // over.
  if (!window || !window->rootViewController()) {
    // The application keeps its key window.
    window = platform::Window::make();
    window->setRootViewController(platform::ViewController::make());
    window->makeKeyAndVisible();
  }
  return window->rootViewController();
}

// Looks one level up only: a controller presented over the presented one is not returned.
std::shared_ptr<platform::ViewController> screenOnShow() { return hostRoot()->presentedViewController(); }

bool pageLoaded(const platform::WebEngineView& page) { return page.currentURL().has_value() && !page.isLoading(); }

std::string pageHTML(const platform::WebEngineView& page) {
  if (page.loads().empty()) return {};
  const platform::WebLoad& load = page.loads().back();
  if (load.kind == platform::WebLoad::Kind::HTMLString) return load.html;
  const auto url = platform::URL::parse(load.url);
  if (!url || !url->isFileURL()) return {};
  // An unreadable file gives the same empty text as a remote page.
  return platform::readTextFile(url->path()).value_or("");
}

namespace {

// The value of the attribute `name` in the tag text, unquoted; absent when the tag has none.
std::optional<std::string> attribute(const std::string& tag, const std::string& lowerTag, const std::string& name) {
  const auto space = [&](std::size_t i) { return std::isspace(static_cast<unsigned char>(lowerTag[i])) != 0; };
  for (auto at = lowerTag.find(name); at != std::string::npos; at = lowerTag.find(name, at + name.size())) {
    if (at == 0 || !space(at - 1)) continue;  // "data-href" is another attribute
    auto i = at + name.size();
    while (i < lowerTag.size() && space(i)) ++i;
    // "hreflang" also begins with "href" but has no "=" right after it, so the search moves on.
    if (i >= lowerTag.size() || lowerTag[i] != '=') continue;
    ++i;
    while (i < lowerTag.size() && space(i)) ++i;
    if (i >= lowerTag.size()) return std::nullopt;
    const char quote = lowerTag[i];
    if (quote == '"' || quote == '\'') {
      const auto end = lowerTag.find(quote, ++i);
      if (end == std::string::npos) return std::nullopt;
      return tag.substr(i, end - i);
    }
    // An unquoted value ends at the next space: href=a/b target=x gives "a/b".
    auto end = i;
    while (end < lowerTag.size() && !space(end) && lowerTag[end] != '>') ++end;
    return tag.substr(i, end - i);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> linksOf(const std::string& html) {
  // What a user can tap: the anchors' href attributes (a stylesheet's is no link).
  std::vector<std::string> links;
  const std::string lower = lowercased(html);
  for (auto at = lower.find("<a"); at != std::string::npos; at = lower.find("<a", at + 2)) {
    // Requiring a space after "<a" keeps out tags such as <abbr> and <article>.
    if (at + 2 >= lower.size() || !std::isspace(static_cast<unsigned char>(lower[at + 2]))) continue;
    const auto end = lower.find('>', at);
    // With no ">" left, no later tag can be complete either.
    if (end == std::string::npos) break;
    if (auto href = attribute(html.substr(at, end - at), lower.substr(at, end - at), "href")) links.push_back(*href);
  }
  return links;
}

std::optional<std::string> firstLinkWithScheme(const std::vector<std::string>& links, const std::string& scheme) {
  // The colon is part of the prefix, so "click" does not match "clicks:x".
  const std::string prefix = lowercased(scheme) + ":";
  for (const auto& link : links) {
    if (lowercased(link.substr(0, prefix.size())) == prefix) return link;
  }
  return std::nullopt;
}

std::string listed(const std::vector<std::string>& links) {
  std::string text;
  for (const auto& link : links) text += (text.empty() ? "" : ", ") + link;
  return text.empty() ? "none" : text;
}

// Speaks before the click, so the tap is printed ahead of whatever the click sets off.
bool tapLink(const Say& say, platform::WebEngineView& page, const std::string& link) {
  say("user taps " + link);
  const auto url = platform::URL::parse(link);
  if (!url) {
    say("user: the link is not a URL; nothing happens");
    return false;
  }
  return page.clickLinkForTesting(*url);
}

}  // namespace demo

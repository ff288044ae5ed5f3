#pragma once
// What both headless web engines (WKWebView.h, UIWebView.h) are: a view that records every load
// and runs one navigation model; nothing is fetched, parsed or drawn. Main thread only.
//
// The model (each engine tells its delegate in its own terms):
// - A load, and a navigation the delegate allowed, start as main-queue work, never inside the
//   call that asked (a delegate may load from inside its decision). A load asked for while a
//   navigation is being decided goes instead of that navigation.
// - A file loads only from inside the page's read-access folder (symbolic links and ".."
//   resolved first); one outside it, or missing, fails before the page starts. The committed
//   page's links and reads (canPageRead) keep to the same folder; an HTML text's base folder
//   counts as its read-access folder, and a file asked for by a request may read its own folder.
// - "https"/"http" pages are never fetched: they stay pending until a test finishes or fails
//   them. "about:" URLs and HTML texts commit and finish at once. Other schemes never start:
//   they fail before the page starts, as unsupported, and leave the page on show and any
//   pending page as they were. A new navigation cancels a pending page (kCancelled).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/network/URLRequest.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/View.h"
#include "platform/webkit/WebNavigation.h"

namespace platform {

namespace webkit_detail {
class WebEngineCore;
}  // namespace webkit_detail

class WebEngineView : public View {
 public:
  ~WebEngineView() override;

  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque);
  // Its one subview; it fills the engine's bounds.
  const std::shared_ptr<ScrollView>& scrollView() const { return scrollView_; }
  void layoutSubviews() override;

  // Every load asked for, in order.
  const std::vector<WebLoad>& loads() const;
  // The committed page's URL.
  std::optional<std::string> currentURL() const;
  // A page is pending: asked for, not yet finished or failed.
  bool isLoading() const;
  // Whether the committed page may read the URL (see above).
  bool canPageRead(const URL& url) const;

  // Tests. The user taps a link on the page: the delegate decides now (the result), and an
  // allowed link loads as main-queue work.
  bool clickLinkForTesting(const URL& url);
  // The pending page redirects; false when nothing is pending or the delegate refused.
  bool redirectForTesting(const URL& url);
  // The pending page finishes loading; false when nothing is pending.
  bool finishLoadingForTesting();
  // The page fails after it started; false when there is no page.
  bool failNavigationForTesting(ErrorPtr error);
  // The pending page fails before it started; false when nothing is pending.
  bool failProvisionalNavigationForTesting(ErrorPtr error);

 protected:
  explicit WebEngineView(Rect frame);
  // Second phase of make(): adds the scroll view and starts the navigation model.
  void setUpEngine();

  // The model asks the engine's delegate; decide runs once with the answer (now or later).
  virtual void decidePolicy(const URLRequest& request, WebNavigationKind kind, bool isMainFrame,
                            std::function<void(bool allow)> decide) = 0;
  // A failure before the page started (provisional) or after it.
  virtual void didFail(const ErrorPtr& error, bool provisional) = 0;
  virtual void didFinish() = 0;

  void loadFileURLInEngine(const URL& file, const URL& readAccess);
  void loadRequestInEngine(const URLRequest& request);
  void loadHTMLStringInEngine(const std::string& html, const std::optional<URL>& baseURL);
  bool navigateForTesting(const URL& url, WebNavigationKind kind, bool isMainFrame);

 private:
  class Bridge;

  bool opaque_ = true;
  std::shared_ptr<ScrollView> scrollView_;
  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<webkit_detail::WebEngineCore> core_;
};

}  // namespace platform

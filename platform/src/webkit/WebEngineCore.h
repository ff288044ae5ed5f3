#pragma once
// The navigation model both headless engines run on. Main thread only.
//
// A load or an allowed navigation starts as main-queue work, never inside the call that asked
// for it (a delegate may load from inside its decision). A load asked for while a navigation is
// being decided supersedes that navigation, as in a browser. Then, by the URL:
// - a file inside the page's read-access folder commits and finishes at once; a missing file,
//   or one outside the folder, fails before the page starts (provisionally);
// - an "https"/"http" page is never fetched: it stays pending until a test finishes or fails it;
// - "about:" URLs and HTML texts commit and finish at once;
// - any other scheme (or a text that is no URL) never starts: it fails provisionally as
//   unsupported, and the committed page and any pending one stay as they were.
// A new navigation that starts while a page is pending cancels it (a provisional failure with
// kCancelled), as the engines do.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/network/URLRequest.h"
#include "platform/webkit/WebNavigation.h"

namespace platform::webkit_detail {

class WebEngineCore {
 public:
  struct Client {
    virtual ~Client() = default;
    // Asks the engine's delegate; decide runs once with the answer (now or later).
    virtual void decide(const URLRequest& request, WebNavigationKind kind, bool isMainFrame,
                        std::function<void(bool allow)> decide) = 0;
    // A failure before the page started (provisional) or after.
    virtual void didFail(const ErrorPtr& error, bool provisional) = 0;
    virtual void didFinish() = 0;
  };

  explicit WebEngineCore(std::weak_ptr<Client> client) : state_(std::make_shared<State>()) {
    state_->client = std::move(client);
  }
  ~WebEngineCore();
  WebEngineCore(const WebEngineCore&) = delete;
  WebEngineCore& operator=(const WebEngineCore&) = delete;

  // Programmatic loads; each is recorded first.
  void loadFileURL(const URL& file, const URL& readAccess);
  void loadRequest(const URLRequest& request);
  void loadHTMLString(const std::string& html, const std::optional<URL>& baseURL);

  const std::vector<WebLoad>& loads() const { return state_->loads; }
  // The committed page's URL.
  std::optional<std::string> currentURL() const { return state_->current; }
  // A page is pending (asked for, not yet finished or failed).
  bool isLoading() const { return state_->pending.has_value(); }
  // Whether the committed page may read the URL: http(s) and data always, a file only inside
  // the page's read-access folder (symbolic links and ".." resolved first).
  bool canPageRead(const URL& url) const;

  // Tests: the page starts a navigation (a link, a form...). The delegate decides at once;
  // returns whether it allowed it (false also while the answer has not come).
  bool navigate(const URL& url, WebNavigationKind kind, bool isMainFrame);
  // The pending page redirects; false when nothing is pending or the delegate refuses (the
  // load then fails provisionally, interrupted by the policy).
  bool redirect(const URL& url);
  bool finishPendingLoad();
  // The pending or committed page fails after it started; false when there is no page.
  bool failNavigation(ErrorPtr error);
  // The pending page fails before it started; false when nothing is pending.
  bool failProvisionalNavigation(ErrorPtr error);

 private:
  struct Page {
    URLRequest request;
    std::optional<std::filesystem::path> readAccess;
  };
  struct State {
    std::weak_ptr<Client> client;
    std::vector<WebLoad> loads;
    std::optional<std::string> current;
    std::optional<std::filesystem::path> currentReadAccess;
    std::optional<Page> pending;
    std::uint64_t generation = 0;  // bumped by every navigation that starts
    bool alive = true;
  };
  using StatePtr = std::shared_ptr<State>;

  // One decision: the first answer counts; whether it came while the asking call ran.
  struct Answer {
    bool answered = false;
    bool allowed = false;
    bool returned = false;
    bool allowedNow = false;
    bool take(bool allow) {
      if (answered) return false;
      answered = true;
      allowed = allow;
      if (!returned) allowedNow = allow;
      return true;
    }
    void callReturned() { returned = true; }
    bool allowedDuringCall() {
      returned = true;
      return allowedNow;
    }
  };

  static void ask(const StatePtr& state, URLRequest request, WebNavigationKind kind,
                  std::optional<std::filesystem::path> readAccess);
  static void start(const StatePtr& state, Page page);
  static void commit(const StatePtr& state, const std::string& url, std::optional<std::filesystem::path> readAccess);
  static void fail(const StatePtr& state, ErrorPtr error, bool provisional);

  StatePtr state_;
};

// The folder (resolved) when the URL is a file URL of one; absent otherwise.
std::optional<std::filesystem::path> folderOf(const URL& url);
// True when path lies inside folder, both resolved.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace platform::webkit_detail

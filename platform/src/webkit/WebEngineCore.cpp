/*
 * Models page loading: a load is queued on the main queue, put to the client for a decision, then
 * started, and it ends in a commit or a reported failure. Web pages wait in state->pending until
 * finishPendingLoad, redirect or a failure call moves them on; about and file pages are settled at
 * once. Queued work and late answers hold the shared state rather than the core, and check alive
 * before acting. generation rises with each new load, so older work sees a different number and
 * stops.
 */
#include "webkit/WebEngineCore.h"

#include <system_error>

#include "platform/dispatch/DispatchQueue.h"

namespace platform::webkit_detail {

namespace {

namespace fs = std::filesystem;

ErrorPtr urlError(long code, const std::string& message, const std::string& url) {
  return makeError(kURLErrorDomain, code, message, {{"NSErrorFailingURLStringKey", url}});
}

// Resolves symlinks and ".." so that paths can be compared; the part that does not exist is kept
// as written. If the file system reports an error, the path is just tidied textually.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

}  // namespace

// The path is not required to be a directory: if it names a single file, isInside accepts that
// file itself.
std::optional<fs::path> folderOf(const URL& url) {
  if (!url.isFileURL() || url.path().empty()) return std::nullopt;
  return resolved(url.path());
}

// Compares whole components, not text: /a/b/c.html is inside /a/b, but /a/bc is not, since "bc"
// differs from "b". A path equal to the folder counts as inside.
bool isInside(const fs::path& path, const fs::path& folder) {
  fs::path p = resolved(path), f = resolved(folder);
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing "/" of the folder
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// Blocks still queued share the state, so they find alive false and return without touching the
// core.
WebEngineCore::~WebEngineCore() { state_->alive = false; }

// The request is recorded at once, but the load starts from the main queue. If A takes generation
// 1 and B then takes 2, A's block sees 2 and returns, so just B goes on.
void WebEngineCore::loadFileURL(const URL& file, const URL& readAccess) {
  state_->loads.push_back(WebLoad{WebLoad::Kind::FileURL, file.absoluteString(), readAccess.absoluteString(), ""});
  Page page{URLRequest(file), folderOf(readAccess)};
  auto state = state_;
  auto generation = ++state->generation;
  DispatchQueue::main()->async([state, generation, page] {
    if (!state->alive || state->generation != generation) return;  // a later load replaced it
    ask(state, page.request, WebNavigationKind::Other, page.readAccess);
  });
}

// For /site/a/index.html the read access is /site/a. A URL that is not a file gets none.
void WebEngineCore::loadRequest(const URLRequest& request) {
  state_->loads.push_back(WebLoad{WebLoad::Kind::Request, request.url, std::nullopt, ""});
  // A file asked for by a request may read its own folder.
  std::optional<fs::path> readAccess;
  if (auto url = URL::parse(request.url); url && url->isFileURL() && !url->path().empty())
    readAccess = resolved(url->path()).parent_path();
  auto state = state_;
  auto generation = ++state->generation;
  DispatchQueue::main()->async([state, generation, request, readAccess] {
    if (!state->alive || state->generation != generation) return;
    ask(state, request, WebNavigationKind::Other, readAccess);
  });
}

void WebEngineCore::loadHTMLString(const std::string& html, const std::optional<URL>& baseURL) {
  std::string base = baseURL ? baseURL->absoluteString() : "";
  state_->loads.push_back(WebLoad{WebLoad::Kind::HTMLString, base, std::nullopt, html});
  auto state = state_;
  auto generation = ++state->generation;
  std::optional<fs::path> readAccess = baseURL ? folderOf(*baseURL) : std::nullopt;
  DispatchQueue::main()->async([state, generation, base, readAccess] {
    if (!state->alive || state->generation != generation) return;
    URLRequest request(base.empty() ? std::string("about:blank") : base);
    // The text goes through the policy like any load, under its base URL (or about:blank).
    auto answer = std::make_shared<Answer>();
    // Equal to this block's own generation here. A load requested while the client decides raises
    // it, and the late answer is then ignored.
    const auto decidedAt = state->generation;
    auto show = [state, base, readAccess, answer, decidedAt](bool allow) {
      if (!answer->take(allow) || !state->alive || !allow || state->generation != decidedAt) return;
      // The page still on its way is reported as cancelled before the new one is committed. That
      // callback may destroy the core, hence the second alive check.
      if (state->pending) {
        state->pending.reset();
        fail(state, urlError(urlerror::kCancelled, "cancelled", base), true);
        if (!state->alive) return;
      }
      commit(state, base.empty() ? std::string("about:blank") : base, readAccess);
      if (auto c = state->client.lock()) c->didFinish();
    };
    if (auto client = state->client.lock())
      client->decide(request, WebNavigationKind::Other, true, show);
    else
      show(true);
  });
}

// Takes its own copy of the state pointer, since the client may destroy the core while deciding.
// With no client the load is allowed.
void WebEngineCore::ask(const StatePtr& stateRef, URLRequest request, WebNavigationKind kind,
                        std::optional<fs::path> readAccess) {
  StatePtr state = stateRef;
  auto answer = std::make_shared<Answer>();
  const auto decidedAt = state->generation;
  auto then = [state, request, readAccess, answer, decidedAt](bool allow) {
    // A load asked for while this was being decided supersedes it.
    if (!answer->take(allow) || !state->alive || !allow || state->generation != decidedAt) return;
    start(state, Page{request, readAccess});
  };
  if (auto client = state->client.lock())
    client->decide(request, kind, true, then);
  else
    then(true);
  answer->callReturned();
}

// Bad and unsupported URLs return before generation or pending is touched. Past that point the old
// pending load is cancelled, even if the new file then turns out to be missing or out of reach.
void WebEngineCore::start(const StatePtr& stateRef, Page page) {
  StatePtr state = stateRef;
  const std::string& text = page.request.url;
  auto url = URL::parse(text);
  // A URL the engine cannot show at all never starts: the page on show, and one still on its
  // way, stay as they were (as a browser does with a link to a mail or phone app).
  if (!url) return fail(state, urlError(urlerror::kBadURL, "bad URL", text), true);
  const std::string& scheme = url->scheme();
  const bool web = scheme == "https" || scheme == "http";
  if (!web && scheme != "about" && scheme != "file")
    return fail(state, urlError(urlerror::kUnsupportedURL, "unsupported URL", text), true);

  // Invalidates loads still queued and decisions still open from before this start.
  ++state->generation;
  if (state->pending) {
    std::string old = state->pending->request.url;
    state->pending.reset();
    fail(state, urlError(urlerror::kCancelled, "cancelled", old), true);
    if (!state->alive) return;
  }
  // A web page gets no read access to files, even when a local page led to it.
  if (web) {
    state->pending = Page{page.request, std::nullopt};
    return;
  }
  if (scheme == "about") {
    commit(state, text, std::nullopt);
    if (auto c = state->client.lock()) c->didFinish();
    return;
  }
  std::error_code ec;
  fs::path path = url->path();
  // Existence is checked before access, so a missing file outside the folder is reported as
  // missing.
  if (path.empty() || !fs::is_regular_file(path, ec))
    return fail(state, urlError(urlerror::kFileDoesNotExist, "The requested URL was not found on this server.", text), true);
  if (!page.readAccess || !isInside(path, *page.readAccess))
    return fail(state, urlError(urlerror::kNoPermissionsToReadFile, "The file is outside the page's read access.", text), true);
  commit(state, text, page.readAccess);
  if (auto c = state->client.lock()) c->didFinish();
}

// URL and read access change together, because canPageRead judges by the page on show. An empty
// readAccess closes the file system to the new page.
void WebEngineCore::commit(const StatePtr& state, const std::string& url, std::optional<fs::path> readAccess) {
  state->current = url;
  state->currentReadAccess = std::move(readAccess);
}

// Just reports; callers clear a pending load that failed before calling, so the client sees the
// final state and may start another load from the callback.
void WebEngineCore::fail(const StatePtr& stateRef, ErrorPtr error, bool provisional) {
  StatePtr state = stateRef;
  if (auto c = state->client.lock()) c->didFail(error, provisional);
}

// Web and data URLs are readable from any page; files need the current page's read access, and
// other schemes are refused.
bool WebEngineCore::canPageRead(const URL& url) const {
  const std::string& scheme = url.scheme();
  if (scheme == "https" || scheme == "http" || scheme == "data") return true;
  if (scheme != "file" || !state_->currentReadAccess || url.path().empty()) return false;
  return isInside(url.path(), *state_->currentReadAccess);
}

// A subframe's navigation is put to the client but never replaces the page. A main-frame one
// inherits the current page's read access: from a page with access to /site, /site/b.html opens,
// while a web page has none to pass on and a file is refused.
bool WebEngineCore::navigate(const URL& url, WebNavigationKind kind, bool isMainFrame) {
  auto state = state_;
  URLRequest request(url);
  auto answer = std::make_shared<Answer>();
  const auto decidedAt = state->generation;
  // The page's own navigation: the delegate decides now; the new page starts as main-queue work,
  // unless the delegate asked for a load while deciding, which then goes instead.
  auto then = [state, request, isMainFrame, answer, decidedAt](bool allow) {
    if (!answer->take(allow) || !state->alive || !allow || !isMainFrame) return;
    if (state->generation != decidedAt) return;
    auto readAccess = state->currentReadAccess;
    auto generation = ++state->generation;
    DispatchQueue::main()->async([state, request, readAccess, generation] {
      if (!state->alive || state->generation != generation) return;
      start(state, Page{request, readAccess});
    });
  };
  if (auto client = state->client.lock())
    client->decide(request, kind, isMainFrame, then);
  else
    then(true);
  return answer->allowedDuringCall();
}

// Applies to a pending page alone; returns false when there is none.
bool WebEngineCore::redirect(const URL& url) {
  auto state = state_;
  if (!state->pending) return false;
  URLRequest request(url);
  auto answer = std::make_shared<Answer>();
  const auto decidedAt = state->generation;
  auto then = [state, request, answer, decidedAt](bool allow) {
    // A load asked for while deciding takes over; it cancels the pending page when it starts.
    if (!answer->take(allow) || !state->alive || !state->pending || state->generation != decidedAt) return;
    // Copied and cleared first, otherwise start would find the page still pending and report it as
    // cancelled by its own redirect.
    Page page = *state->pending;
    state->pending.reset();
    if (!allow)
      return fail(state, makeError(kWebKitErrorDomain, webkiterror::kFrameLoadInterruptedByPolicyChange,
                                   "Frame load interrupted", {{"NSErrorFailingURLStringKey", request.url}}),
                  true);
    page.request.url = request.url;
    start(state, page);
  };
  if (auto client = state->client.lock())
    client->decide(request, WebNavigationKind::Other, true, then);
  else
    then(true);
  return answer->allowedDuringCall();
}

// pending is cleared before didFinish, so a load begun in that callback has nothing to cancel.
bool WebEngineCore::finishPendingLoad() {
  auto state = state_;
  if (!state->pending) return false;
  std::string url = state->pending->request.url;
  state->pending.reset();
  commit(state, url, std::nullopt);
  if (auto c = state->client.lock()) c->didFinish();
  return true;
}

// A failure after commit: a pending page first becomes the current one, and is then reported as
// failed. With neither a pending nor a current page there is nothing to fail.
bool WebEngineCore::failNavigation(ErrorPtr error) {
  auto state = state_;
  if (state->pending) {
    // Must precede the reset, as the URL is passed by reference into pending.
    commit(state, state->pending->request.url, std::nullopt);
    state->pending.reset();
  } else if (!state->current) {
    return false;
  }
  fail(state, std::move(error), false);
  return true;
}

// A failure before commit: the pending page is dropped, and the page on show keeps its URL and
// read access.
bool WebEngineCore::failProvisionalNavigation(ErrorPtr error) {
  auto state = state_;
  if (!state->pending) return false;
  state->pending.reset();
  fail(state, std::move(error), true);
  return true;
}

}  // namespace platform::webkit_detail

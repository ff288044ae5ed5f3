/*
 * Creates, moves and frees libcurl handles and string lists, and unpacks the curl calls that
 * answer through an out parameter. Easy and Multi run the global set-up before they ask curl for a
 * handle. A moved-from holder is left with null, so its destructor frees nothing.
 */
#include "network/Curl.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform::curl {

void ensureGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      // Nothing of the network works without it; better loud than every request failing oddly.
      std::fprintf(stderr, "platform: curl_global_init failed\n");
      std::abort();
    }
    // The process never calls curl_global_cleanup: sessions may still run during static teardown.
  });
}

StringList::~StringList() {
  if (head_) curl_slist_free_all(head_);
}

StringList& StringList::operator=(StringList&& other) noexcept {
  // Without this test a self-move would free the list and then keep the pointer to it.
  if (this != &other) {
    if (head_) curl_slist_free_all(head_);
    head_ = std::exchange(other.head_, nullptr);
  }
  return *this;
}

bool StringList::append(const std::string& line) {
  // On failure curl returns null and leaves the old list as it was, so head_ must not be
  // overwritten before the check.
  curl_slist* next = curl_slist_append(head_, line.c_str());
  if (!next) return false;
  head_ = next;
  return true;
}

Easy::Easy() {
  ensureGlobalInit();
  handle_ = curl_easy_init();
}

Easy::~Easy() {
  if (handle_) curl_easy_cleanup(handle_);
}

Easy& Easy::operator=(Easy&& other) noexcept {
  if (this != &other) {
    if (handle_) curl_easy_cleanup(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

long Easy::responseCode() const {
  long code = 0;
  if (curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
  return code;
}

std::string Easy::effectiveURL() const {
  char* url = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return {};
  // The text belongs to the handle, so the caller gets a copy.
  return url;
}

Multi::Multi() {
  ensureGlobalInit();
  handle_ = curl_multi_init();
}

Multi::~Multi() {
  if (handle_) curl_multi_cleanup(handle_);
}

Multi& Multi::operator=(Multi&& other) noexcept {
  if (this != &other) {
    if (handle_) curl_multi_cleanup(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

int Multi::perform() {
  int running = 0;
  curl_multi_perform(handle_, &running);
  return running;
}

void Multi::poll(std::chrono::milliseconds timeout) {
  // Unlike curl_multi_wait, this sleeps even when curl has no sockets to watch, so an idle worker
  // does not spin.
  curl_multi_poll(handle_, nullptr, 0, static_cast<int>(timeout.count()), nullptr);
}

void Multi::wakeUp() { curl_multi_wakeup(handle_); }

}  // namespace platform::curl

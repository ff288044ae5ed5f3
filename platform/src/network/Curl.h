#pragma once
// Thin RAII layer over libcurl: one move-only holder per handle, options set as typed values.
// Not thread-safe: each holder is used by one thread at a time (the session's worker).
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <curl/curl.h>

namespace platform::curl {

// curl_global_init, once per process. Every holder calls it before it creates a handle.
void ensureGlobalInit();

// The string list that CURLOPT_HTTPHEADER takes.
class StringList {
 public:
  StringList() = default;
  ~StringList();
  StringList(StringList&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
  StringList& operator=(StringList&& other) noexcept;
  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;

  // False when curl could not allocate the node.
  bool append(const std::string& line);
  curl_slist* get() const { return head_; }

 private:
  curl_slist* head_ = nullptr;
};

// One easy handle.
class Easy {
 public:
  // A fresh handle; valid() is false if curl could not make one.
  Easy();
  ~Easy();
  Easy(Easy&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Easy& operator=(Easy&& other) noexcept;
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  bool valid() const { return handle_ != nullptr; }
  CURL* get() const { return handle_; }

  // Typed option setters; each returns curl's result for the option.
  CURLcode setFlag(CURLoption option, bool on) { return curl_easy_setopt(handle_, option, on ? 1L : 0L); }
  CURLcode setLong(CURLoption option, long value) { return curl_easy_setopt(handle_, option, value); }
  CURLcode setSize(CURLoption option, std::uint64_t bytes) {
    return curl_easy_setopt(handle_, option, static_cast<curl_off_t>(bytes));
  }
  // curl copies string options, so the text need not outlive the call.
  CURLcode setText(CURLoption option, const std::string& text) { return curl_easy_setopt(handle_, option, text.c_str()); }
  CURLcode setMilliseconds(CURLoption option, std::chrono::milliseconds duration) {
    return curl_easy_setopt(handle_, option, static_cast<long>(duration.count()));
  }
  CURLcode setPointer(CURLoption option, void* pointer) { return curl_easy_setopt(handle_, option, pointer); }
  // The list must outlive the transfer (curl keeps the pointer).
  CURLcode setList(CURLoption option, const StringList& list) { return curl_easy_setopt(handle_, option, list.get()); }
  template <typename Function>
  CURLcode setCallback(CURLoption option, Function* function) {
    return curl_easy_setopt(handle_, option, function);
  }

  long responseCode() const;
  std::string effectiveURL() const;

 private:
  CURL* handle_ = nullptr;
};

// One multi handle. Easy handles added to it must be removed before either is destroyed.
class Multi {
 public:
  Multi();
  ~Multi();
  Multi(Multi&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Multi& operator=(Multi&& other) noexcept;
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;

  bool valid() const { return handle_ != nullptr; }
  CURLM* get() const { return handle_; }

  CURLMcode setLong(CURLMoption option, long value) { return curl_multi_setopt(handle_, option, value); }
  CURLMcode add(const Easy& easy) { return curl_multi_add_handle(handle_, easy.get()); }
  CURLMcode remove(const Easy& easy) { return curl_multi_remove_handle(handle_, easy.get()); }
  // Runs what is due; returns the number of transfers still running.
  int perform();
  // Waits for socket activity, curl's own timers, wakeUp() or the timeout, whichever comes first.
  void poll(std::chrono::milliseconds timeout);
  // Safe from any thread: ends a poll() early.
  void wakeUp();

 private:
  CURLM* handle_ = nullptr;
};

}  // namespace platform::curl

#pragma once
// An RAII registration (an observer, a handler): destroying or resetting the token removes it.
// Move-only; not thread-safe itself (one owner), but it may be destroyed on any thread.
#include <functional>
#include <utility>

namespace platform {

class ObserverToken {
 public:
  ObserverToken() = default;
  // remove runs once, when the token is reset or destroyed.
  explicit ObserverToken(std::function<void()> remove) : remove_(std::move(remove)) {}
  ~ObserverToken() { reset(); }

  ObserverToken(ObserverToken&& other) noexcept : remove_(std::exchange(other.remove_, nullptr)) {}
  ObserverToken& operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
      reset();
      remove_ = std::exchange(other.remove_, nullptr);
    }
    return *this;
  }
  ObserverToken(const ObserverToken&) = delete;
  ObserverToken& operator=(const ObserverToken&) = delete;

  // Removes the registration now; later calls do nothing.
  void reset() {
    if (auto remove = std::exchange(remove_, nullptr)) remove();
  }
  // True while the token still holds a registration.
  explicit operator bool() const { return static_cast<bool>(remove_); }

 private:
  std::function<void()> remove_;
};

}  // namespace platform

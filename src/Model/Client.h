#pragma once
// The kit's service container: the ad server's client, the creative cache and the persisted
// settings. One per process (the facade's), handed to every controller and screen.
// Threads: any. The three services are made once, in the constructor, and never replaced, so
// the fields may be read from any thread without a lock; each service guards its own state.
#include <memory>

namespace velantrix {

class CacheClient;
class HTTPClient;
class UserDefaultsClient;

class Client {
 public:
  // In this order: the HTTPClient (the settings' ad-server base URL, a reachability monitor for
  // the default route or none when it cannot be created, the shared URL session, no token);
  // the CacheClient, whose creation deletes the cache folder a previous process left; the
  // UserDefaultsClient over the standard user defaults. Never fails.
  Client();
  virtual ~Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::shared_ptr<HTTPClient> httpClient;
  const std::shared_ptr<CacheClient> cacheClient;
  const std::shared_ptr<UserDefaultsClient> userDefaultsClient;
};

}  // namespace velantrix

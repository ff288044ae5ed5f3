#include "Model/Client.h"

#include "Middleware/CacheClient.h"
#include "Middleware/HTTPClient.h"
#include "Middleware/UserDefaultsClient.h"
#include "platform/foundation/Settings.h"
#include "platform/network/Reachability.h"
#include "platform/network/URLSession.h"

namespace velantrix {

namespace {

std::shared_ptr<HTTPClient> makeHTTPClient() {
  auto session = platform::URLSession::shared();
  // Null when the platform refuses the monitor; nothing tries again.
  auto reachability = platform::Reachability::reachabilityForInternetConnection();
  return HTTPClient::make(platform::Settings::get().adServerBaseURL, std::move(reachability), std::move(session));
}

}  // namespace

// Members are initialised in declaration order, which is the order the services are made in.
Client::Client()
    : httpClient(makeHTTPClient()),
      cacheClient(CacheClient::make()),
      userDefaultsClient(std::make_shared<UserDefaultsClient>()) {}

}  // namespace velantrix

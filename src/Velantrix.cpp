#include "velantrix/Velantrix.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <utility>

#include "Middleware/HTTPClient.h"
#include "Model/Client.h"
#include "VelantrixInternal.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/ProcessInfo.h"

namespace velantrix {

namespace {

// The facade's mutable statics. facadeLock guards everything in FacadeState; it is held only
// for the read or write itself, never while other code of the kit or of the host runs.
struct FacadeState {
  std::mutex facadeLock;
  std::string log;
  std::optional<std::string> appID;
  std::optional<std::string> userID;
  std::function<void(const std::string&)> consoleObserver;
  std::function<void(const std::string&)> errorReportObserver;
};

FacadeState& facade() {
  static FacadeState state;
  return state;
}

// Read by the log on any thread and by the screens' banner; written by the session start.
std::atomic<bool> testModeFlag{false};

// The one Client, made once. The holder itself is replaced only by the test reset.
struct ClientHolder {
  std::once_flag once;
  std::shared_ptr<Client> client;
  std::atomic<bool> ready{false};
};

std::mutex& holderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ClientHolder>& holderStorage() {
  static std::shared_ptr<ClientHolder> holder = std::make_shared<ClientHolder>();
  return holder;
}

std::shared_ptr<ClientHolder> currentHolder() {
  std::lock_guard lock(holderMutex());
  return holderStorage();
}

// Set while this thread makes the Client: a report from inside the services' creation would
// otherwise wait on the creation it is part of.
thread_local bool makingClient = false;

std::string redacted(std::string text) {
  if (auto client = internal::existingClient(); client && client->httpClient) {
    return client->httpClient->redactingSessionToken(std::move(text));
  }
  return text;
}

// Redacted, and valid UTF-8 whatever bytes the message picked up (a server's answer, say):
// the JSON writer refuses anything else, and a report must never be dropped for its bytes.
std::string sendable(std::string text) { return platform::replacingInvalidUTF8(redacted(std::move(text))); }

}  // namespace

// ---- Facade ---------------------------------------------------------------------------------

std::string Velantrix::getLog() {
  FacadeState& state = facade();
  std::lock_guard lock(state.facadeLock);
  return state.log;
}

bool Velantrix::isTestMode() { return testModeFlag.load(); }

void Velantrix::printLog(const std::string& message) {
  if (!testModeFlag.load()) return;
  const std::string line =
      "VELANTRIX LOG: " + platform::DateFormatter::formatNow("H:mm:ss.SSSS") + " : " + sendable(message);
  FacadeState& state = facade();
  {
    std::lock_guard lock(state.facadeLock);
    state.log += line;
    state.log += '\n';
  }
  internal::writeConsoleLine(line);
}

void Velantrix::logError(std::optional<std::string> errorMessage) {
  if (!errorMessage) return;
  std::string text = sendable(std::move(*errorMessage));

  FacadeState& state = facade();
  std::optional<std::string> appID;
  std::optional<std::string> userID;
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(state.facadeLock);
    appID = state.appID;
    userID = state.userID;
    observer = state.errorReportObserver;
  }
  if (observer) observer(text);
  if (!appID || !userID || makingClient) return;

  for (const std::string& symbol : platform::ProcessInfo::callStackSymbols()) {
    text += '\n';
    text += platform::replacingInvalidUTF8(symbol);
  }
  auto client = internal::sharedClient();
  client->httpClient->logError(*appID, *userID, text, [](bool, HTTPClient::ErrorPtr) {});
}

// ---- Internal -------------------------------------------------------------------------------

namespace internal {

std::shared_ptr<Client> sharedClient() {
  std::shared_ptr<ClientHolder> holder = currentHolder();
  std::call_once(holder->once, [&holder] {
    makingClient = true;
    holder->client = std::make_shared<Client>();
    makingClient = false;
    holder->ready.store(true);
  });
  return holder->client;
}

std::shared_ptr<Client> existingClient() {
  std::shared_ptr<ClientHolder> holder = currentHolder();
  if (!holder->ready.load()) return nullptr;
  return holder->client;
}

void setTestMode(bool testMode) { testModeFlag.store(testMode); }

void setErrorReporterIDs(std::optional<std::string> appID, std::optional<std::string> userID) {
  FacadeState& state = facade();
  std::lock_guard lock(state.facadeLock);
  state.appID = std::move(appID);
  state.userID = std::move(userID);
}

std::optional<std::string> storedAppID() {
  FacadeState& state = facade();
  std::lock_guard lock(state.facadeLock);
  return state.appID;
}

std::optional<std::string> storedUserID() {
  FacadeState& state = facade();
  std::lock_guard lock(state.facadeLock);
  return state.userID;
}

void writeConsoleLine(const std::string& line) {
  std::string text = line;
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);

  FacadeState& state = facade();
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(state.facadeLock);
    observer = state.consoleObserver;
  }
  if (observer) observer(line);
}

void setConsoleObserverForTesting(std::function<void(const std::string& line)> observer) {
  FacadeState& state = facade();
  std::lock_guard lock(state.facadeLock);
  state.consoleObserver = std::move(observer);
}

void setErrorReportObserverForTesting(std::function<void(const std::string& message)> observer) {
  FacadeState& state = facade();
  std::lock_guard lock(state.facadeLock);
  state.errorReportObserver = std::move(observer);
}

void resetFacadeForTesting() {
  testModeFlag.store(false);
  {
    FacadeState& state = facade();
    std::lock_guard lock(state.facadeLock);
    state.log.clear();
    state.appID.reset();
    state.userID.reset();
    state.consoleObserver = nullptr;
    state.errorReportObserver = nullptr;
  }
  std::lock_guard lock(holderMutex());
  holderStorage() = std::make_shared<ClientHolder>();
}

}  // namespace internal
}  // namespace velantrix

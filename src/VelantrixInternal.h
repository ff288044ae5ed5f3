#pragma once
// The facade's kit-internal state and hooks, not part of the public interface. Thread-safe:
// any thread may call these.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velantrix {

class Client;

namespace internal {

// The facade's one Client, created on first use (two threads asking at once get the same one)
// and kept for the life of the process.
std::shared_ptr<Client> sharedClient();
// The Client when it has been created already, else null (never creates it).
std::shared_ptr<Client> existingClient();

// Written only by the session start's answer ("isTest").
void setTestMode(bool testMode);

// The ids the error reporter sends, stored by each session start's completion.
void setErrorReporterIDs(std::optional<std::string> appID, std::optional<std::string> userID);
std::optional<std::string> storedAppID();
std::optional<std::string> storedUserID();

// Writes one line and "\n" to the standard output (flushed). Console lines outside the test-mode
// log (the session start's success line) use it too.
void writeConsoleLine(const std::string& line);

// ---- Tests only ----
// Every console line, as written, and every message that reaches logError (present ones, before
// its id gate and before the call stack is appended, redacted as sent). Null removes the hook.
void setConsoleObserverForTesting(std::function<void(const std::string& line)> observer);
void setErrorReportObserverForTesting(std::function<void(const std::string& message)> observer);
// Back to the state of a new process: test mode off, empty log, no ids, no Client (the next
// sharedClient() creates a new one), no observers.
void resetFacadeForTesting();

}  // namespace internal
}  // namespace velantrix

#pragma once
// The facade's kit-internal state and hooks, not part of the public interface. Thread-safe:
// any thread may call these.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"

namespace velantrix {

class Campaign;
class Client;
class VelantrixDelegate;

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

// ---- Delegate ----
// Runs call with the delegate on the main queue (dispatched asynchronously): the delegate is
// looked up when the work runs, and nothing happens when none is set or it has been released.
void callDelegate(std::function<void(VelantrixDelegate& delegate)> call);
// The delegate now (a strong reference), or null. For code already on the main thread.
std::shared_ptr<VelantrixDelegate> currentDelegate();

// The precache notification, shared by campaign and native-ad precaching: didPrecache on
// success, else didFailPrecache with the error. Dispatched to the main queue.
void notifyPrecache(const std::string& placementID, bool success, std::shared_ptr<const platform::Error> error);

// The one list of placements whose precache (campaigns or native ads) is under way.
// tryBeginPrecaching adds the placement and answers true, or answers false when it is listed;
// endPrecaching removes its first entry.
bool tryBeginPrecaching(const std::string& placementID);
void endPrecaching(const std::string& placementID);

// The placement whose campaign screen is on show (none when none is), and the full-screen flag.
void setShowingPlacement(std::optional<std::string> placementID);
void setShowingAds(bool showing);

// The guards every full-screen show shares, in order: configured, no ad showing, a
// reachability monitor, the network reachable (isReachable, and WiFi or a device). The last
// three and the setting are one critical section, so of two callers only one passes. Null when
// the show may go on: isShowingAds is then set, and showingPlacement too when a placement is
// given. Otherwise the error for the caller's completion; nothing is changed.
std::shared_ptr<const platform::Error> beginShowing(std::optional<std::string> placementID);
// Clears isShowingAds, and showingPlacement with clearPlacement.
void endShowing(bool clearPlacement);

// The popup's guard: no ad showing, and the setting, as one critical section (no network test).
// Null when the show may go on (isShowingAds is then set), else functionInProgress.
std::shared_ptr<const platform::Error> beginShowingWithoutNetworkTest();

// The offer shows' completion wrapper: once only, it clears isShowingAds (not
// showingPlacement) and calls completion with the same values. It reports nothing: the screen
// (or its failed presentation) reports its error itself, once.
std::function<void(bool success, std::shared_ptr<const platform::Error> error)> endingShowWrapper(
    std::function<void(bool success, std::shared_ptr<const platform::Error> error)> completion);

// Precaches the placements one after another (each with the main queue as its queue).
void precacheCampaignsOneByOne(const std::vector<std::string>& placements);

// One campaign's creative precache for one placement. precache() reports (success, error) once
// while the object is alive: on `queue`, or at once on the calling thread when the campaign's
// files are cached already. The facade keeps each one alive until its batch has ended.
class CampaignPrecache {
 public:
  virtual ~CampaignPrecache() = default;
  virtual void precache(platform::DispatchQueuePtr queue,
                        std::function<void(bool success, std::shared_ptr<const platform::Error> error)> completion) = 0;
};
using CampaignPrecacheFactory = std::function<std::shared_ptr<CampaignPrecache>(
    std::shared_ptr<Campaign> campaign, std::shared_ptr<Client> client, std::string placementID)>;

// ---- Tests only ----
// Replaces how one campaign is precached (null: back to the kit's controller).
void setCampaignPrecacheFactoryForTesting(CampaignPrecacheFactory factory);
// The auto-caching state: the placements, whether a retry timer is pending, the retry count.
std::vector<std::string> autoCachingPlacementsForTesting();
bool isAutoCachingTimerPendingForTesting();
int autoCachingTimerCountForTesting();
std::vector<std::string> precachingPlacementsForTesting();
// Runs work while this thread holds the facade's lock (to test the debug check against calling
// the log, the reporter or a delegate under it).
void runHoldingFacadeLockForTesting(const std::function<void()>& work);
// Every console line, as written, and every message that reaches logError (present ones, before
// its id gate and before the call stack is appended, redacted as sent). Null removes the hook.
void setConsoleObserverForTesting(std::function<void(const std::string& line)> observer);
void setErrorReportObserverForTesting(std::function<void(const std::string& message)> observer);
// Back to the state of a new process: every static of the facade at its initial value (test
// mode off, empty log, no ids, not configured, auto-caching on, no delegate, no timer), no
// Client (the next sharedClient() creates a new one), no observers, the kit's own precache.
void resetFacadeForTesting();

}  // namespace internal
}  // namespace velantrix

#pragma once
// The kit's facade: the host's door into the kit. Every operation is static and may be called
// from any thread; none blocks on the network.
//
// Queues: an operation that takes a queue calls its completion there, always asynchronously
// (never before the operation has returned), also for refusals found at once. A null queue is
// the main queue, which runs while the host runs platform::MainLoop. Delegate calls always run
// on the main queue; where one goes with a completion, it is dispatched first, so with the main
// queue as `queue` the delegate hears of an outcome before the completion does.
//
// Every completion runs exactly once. An empty completion is allowed: nothing is called then.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "velantrix/VelantrixDelegate.h"
#include "velantrix/VelantrixParameters.h"
#include "velantrix/VelantrixServerParameter.h"

namespace velantrix {

class VelantrixAdOptions;
class VelantrixNativeAd;
class VelantrixNativeAdOptions;
class VelantrixNativeAdView;
class VelantrixServerParameter;

class Velantrix {
 public:
  using ErrorPtr = std::shared_ptr<const platform::Error>;
  // (success, null) or (false, the reason).
  using Completion = std::function<void(bool success, ErrorPtr error)>;

  // An instance holds nothing; everything is class-level.
  Velantrix() = default;

  // The keys of the parameters a host passes at configure (see VelantrixParameters.h).
  static constexpr const char* ageKey = velantrix::ageKey;                        // "age"
  static constexpr const char* genderKey = velantrix::genderKey;                  // "gender"
  static constexpr const char* dateOfBirthdayKey = velantrix::dateOfBirthdayKey;  // "dateOfBirth"
  static constexpr const char* userIDKey = velantrix::userIDKey;                  // "userId"

  // ---- State --------------------------------------------------------------------------

  // Held weakly: keep your own shared_ptr for as long as it should hear from the kit.
  static std::shared_ptr<VelantrixDelegate> delegate();
  static void setDelegate(const std::shared_ptr<VelantrixDelegate>& delegate);

  // On by default. While on, a successful configure precaches the server's interstitial and
  // rewarded-video placements one after another, a placement with one ready campaign counts as
  // ready, and a failed fetch of such a placement is retried hourly (up to 5 times in a row).
  static bool autoCaching();
  static void setAutoCaching(bool autoCaching);

  // True once a configure has succeeded; stays true for the life of the process.
  static bool isConfigured();
  // True while a configure is under way.
  static bool isConfiguring();
  // True while a full-screen ad is prepared or shown.
  static bool isShowingAds();

  // ---- Start-up -----------------------------------------------------------------------

  // Set platform::Settings' bundleIdentifier to your app's own before the first configure: it
  // keys the app's cache and user-defaults folders (see Settings.h).
  //
  // Starts a session with the ad server for the app id and returns at once. Parameters: the
  // user's gender, age and date of birth, and the host's own user id (text only; any other kind
  // is ignored), under the keys above. Once configured, every later call succeeds at once with
  // no request (its arguments are ignored); while a configure is under way, a second one fails
  // with functionInProgress. Delegate: didConfigure() or didFailConfigure(error).
  static void configure(const std::string& appID, std::optional<VelantrixParameters> parameters = std::nullopt,
                        platform::DispatchQueuePtr queue = platform::DispatchQueue::main(),
                        Completion completion = nullptr);

  // ---- Precaching ---------------------------------------------------------------------

  // Makes the placement ready: fetches one campaign from the ad server and downloads its
  // creatives, unless the placement holds enough ready campaigns already (then it succeeds at
  // once, with no request). Fails with notConfigured before configure and with
  // functionInProgress while a precache of the placement (campaigns or native ads) runs.
  // Delegate: didPrecache(placement) or didFailPrecache(placement, error).
  static void precacheCampaigns(const std::string& placementID,
                                platform::DispatchQueuePtr queue = platform::DispatchQueue::main(),
                                Completion completion = nullptr);

  // Whether the kit is configured and the placement holds a campaign that no screen has shown.
  // Answers at once; sends nothing.
  static bool isCampaignReady(const std::string& placementID);

  // Fetches the rewardable popup's HTML template once; once held it is kept (a later failed
  // fetch keeps it too) and later calls succeed at once with no request. An error answer (an
  // HTTP status that is not 2xx, or a JSON body whose "status" is "error") fails and holds
  // nothing, so the next call fetches again. No delegate call.
  static void precacheRewardablePopupTemplate(platform::DispatchQueuePtr queue = platform::DispatchQueue::main(),
                                              Completion completion = nullptr);

  // ---- Showing ------------------------------------------------------------------------

  // Shows the placement's next precached campaign (a video with its end card, or a playable)
  // over the key window's top-most controller. Call it on the main thread: the screen is built
  // and presented before it returns. Fails at once, on this thread, with notConfigured,
  // functionInProgress (a full-screen ad is already prepared or shown), internalError (no
  // reachability monitor), noInternetConnection or noPrecachedDataToShow. Otherwise the
  // completion runs once, on the main thread, when the screen ends: (true, null) when the user
  // closed it or came back from the store sheet, (false, the error) when it failed. The
  // serverParameter's map goes with the click report.
  static void showCampaign(const std::string& placementID,
                           std::shared_ptr<VelantrixServerParameter> serverParameter = nullptr,
                           Completion completion = nullptr);

  // Shows the offer wall of `appID` (the wall's own app id, not the one of configure) for the
  // user id of the last session start. Call it on the main thread: the screen is built and
  // presented before it returns. Fails at once, on this thread, with notConfigured (also before
  // the first session start stored a user id), functionInProgress, internalError (no
  // reachability monitor) or noInternetConnection. Otherwise the completion runs once, on the
  // main thread, when the wall ends: (true, null) when the user closed it or took an offer,
  // (false, the error) when its page failed. The serverParameter's "clickId" goes to the page.
  static void showOfferWall(const std::string& appID,
                            std::shared_ptr<VelantrixServerParameter> serverParameter = nullptr,
                            Completion completion = nullptr);

  // Fetches an offer for the placement, fills the precached popup template with it and shows
  // the page. Any thread. Fails at once, on this thread, with notConfigured,
  // noPrecachedDataToShow (no template: call precacheRewardablePopupTemplate first) or
  // functionInProgress. Otherwise the completion runs once, on the main queue and after this
  // call returned: (false, the error) when the offer could not be fetched (the error is null
  // when the server sent neither offer nor error) or its page not written, else when the popup
  // ends: (true, null) when the user closed it or took the offer.
  static void showRewardablePopup(const std::string& placementID,
                                  std::shared_ptr<VelantrixServerParameter> serverParameter = nullptr,
                                  Completion completion = nullptr);

  // ---- Server questions ---------------------------------------------------------------

  // Asks the ad server whether the placement may be shown now: (true, null), (false, null) or
  // (false, the error). No delegate call; nothing is kept.
  static void canView(const std::string& placementID,
                      platform::DispatchQueuePtr queue = platform::DispatchQueue::main(),
                      Completion completion = nullptr);

  // ---- Native ads ---------------------------------------------------------------------

  using NativeAdsCompletion =
      std::function<void(std::vector<std::shared_ptr<VelantrixNativeAd>> ads, ErrorPtr error)>;

  // Fetches up to five native ads for the placement and, unless the options say not to, downloads
  // every ad's files and app icon first: (the ads, null), or ([], the error; the first download
  // error to arrive when one ad's files fail). A count above 5 is written back as 5 into the
  // options. Shares the in-progress rule and the delegate calls with precacheCampaigns. Null
  // options: the defaults. The kit keeps no list of the ads; the host owns them.
  static void precacheNativeAds(const std::string& placementID,
                                std::shared_ptr<VelantrixNativeAdOptions> options = nullptr,
                                platform::DispatchQueuePtr queue = platform::DispatchQueue::main(),
                                NativeAdsCompletion completion = nullptr);

  // Main thread. Binds the ad to the host's view (a VelantrixMediaViewOptions goes to its media
  // view, a VelantrixServerParameter to its click report; the last of each kind wins, other
  // options are skipped) and reports the impression at once when the view is in a window. The
  // completion runs before this returns: (true, null), or (false, notConfigured) with the view
  // untouched.
  static void populateNativeAdView(const std::shared_ptr<VelantrixNativeAdView>& view,
                                   const std::shared_ptr<VelantrixNativeAd>& nativeAd,
                                   const std::optional<std::vector<std::shared_ptr<VelantrixAdOptions>>>& options =
                                       std::nullopt,
                                   Completion completion = nullptr);

  // For hosts that draw native ads with views of their own: each call sends one report (no
  // once-only rule here), nothing when the kit is not configured; the answer is not looked at.
  static void reportNativeAdImpression(const std::string& impressionID);
  static void reportNativeAdVideoStarted(const std::string& impressionID);
  static void reportNativeAdVideoEnded(const std::string& impressionID);
  static void reportNativeAdClick(const std::string& impressionID,
                                  const std::shared_ptr<VelantrixServerParameter>& serverParameter = nullptr);

  // ---- Diagnostics --------------------------------------------------------------------

  // The whole in-memory test-mode log: each line that printLog() kept, followed by "\n", in the
  // order appended. "" until the ad server has put the kit into test mode and a line was logged.
  // Never cleared. Returns a copy. Needs no configure.
  static std::string getLog();

  // Used throughout the kit. While test mode is on: forms "VELANTRIX LOG: " + local time
  // "H:mm:ss.SSSS" + " : " + message, appends it and "\n" to the in-memory log, then prints it
  // to the standard output. Does nothing while test mode is off. Runs on the caller's thread.
  static void printLog(const std::string& message);

  // Used throughout the kit. Sends the message, followed by "\n" + each call-stack symbol of
  // the calling thread, to the ad server's "/api/logError" with the app id and user id of the
  // last session start. Does nothing when the message is absent or either id is not known yet
  // (the message is dropped, not kept for later). Starts the request on the caller's thread and
  // waits for no answer; the outcome is not reported to anyone.
  static void logError(std::optional<std::string> errorMessage);

  // Whether the ad server has put the kit into test mode (the session start's "isTest").
  // False when the process starts.
  static bool isTestMode();
};

}  // namespace velantrix

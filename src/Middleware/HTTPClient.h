#pragma once
// The kit's one client of the ad server. Each operation sends at most one HTTPS request as a
// data task of the shared URL session and turns the answer into a result or an error; it keeps
// no cache of answers, never retries and starts no work of its own.
//
// Threads: any. Checks, URL building and the request are made on the calling thread, and a
// check that fails completes there, before the operation returns, with nothing sent. Answers are
// judged and completions run on the URL session's delegate queue (never the main queue);
// HTTPClient never changes queue, its callers do. Every completion runs exactly once per call.
// The session token is guarded by a mutex; the other fields never change after make().
//
// Errors: the kit's own failures are VelantrixError values; the platform's (transport, JSON
// parsing, JSON serialisation) travel on unchanged. Null means no error.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/URL.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLRequest.h"

namespace platform {
class Reachability;
class URLSession;
}  // namespace platform

namespace velantrix {

class Campaign;
class HTTPClientTestPeer;
class RewardableOffer;
class VelantrixNativeAd;

class HTTPClient : public std::enable_shared_from_this<HTTPClient> {
 public:
  using ErrorPtr = std::shared_ptr<const platform::Error>;
  // One placement of the session start's answer: every value is text.
  using Placement = std::map<std::string, std::string>;
  using Placements = std::vector<Placement>;

  // Session start: (true, the placements or none, null) on success; (false, none, the error)
  // otherwise.
  using SetUpCompletion = std::function<void(bool success, std::optional<Placements> placements, ErrorPtr error)>;
  // Error upload: (true, null) when the server took the report; (false, the error) otherwise.
  using LogErrorCompletion = std::function<void(bool success, ErrorPtr error)>;

  // baseURL: the ad server's HTTPS origin without a trailing "/"; every path is appended to it as
  // text. reachability: the default route's monitor, null when it could not be created.
  // urlSession: the session every request goes through (the shared one in the kit).
  static std::shared_ptr<HTTPClient> make(std::string baseURL, std::shared_ptr<platform::Reachability> reachability,
                                          std::shared_ptr<platform::URLSession> urlSession);

  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  const std::string& baseURL() const { return baseURL_; }
  // Null when the monitor could not be created; nothing creates it later.
  const std::shared_ptr<platform::Reachability>& reachability() const { return reachability_; }
  // The bearer token of the last successful session start; absent before one. Memory only.
  std::optional<std::string> sessionToken() const;
  const std::shared_ptr<platform::URLSession>& urlSession() const { return urlSession_; }

  // The text with every token this client has received (the kit makes one client per
  // process) replaced by "<redacted>" wherever it stands whole: not where the characters next
  // to it (letters, digits, "-", "_") make it part of a longer run, so a short token cannot
  // garble the words around it. A late answer may quote an earlier token, so every one counts,
  // the longest first. The facade's log and error reporter pass everything through it, so no
  // token reaches a log line or an error report.
  std::string redactingSessionToken(std::string text) const;

  // ---- Session start and error upload ----------------------------------------------------
  // Both need no token and send no "Authorization"; neither reports anything to the error
  // reporter.

  // POSTs params (a JSON object: the device and app description) pretty-printed to
  // "/api/init". A "success" answer with a string "token" stores the token, takes a boolean
  // "isTest" as the facade's test-mode flag, and completes with (true, the placements, null),
  // the placements only when "placements" is a list of objects whose values are all strings;
  // after the completion has returned, "VELANTRIX LOG: Velantrix framework successfully
  // initialized!" goes to the standard output (not to the test-mode log). A "success" answer
  // without a string "token" is an invalid answer ("Invalid server response."): a session
  // that could make no authorised request is not a success. Any failure leaves the token and
  // the flag as they were.
  void setUp(const platform::Json& params, SetUpCompletion completion);

  // POSTs the device description (no host parameters) with "log" = errorMessage, pretty-
  // printed, to "/api/logError". The description is built anew, on the calling thread.
  void logError(const std::string& appID, const std::string& userID, const std::string& errorMessage,
                LogErrorCompletion completion);

  // ---- Endpoint operations ----------------------------------------------------------------
  // Defined in HTTPClientEndpoints.cpp, each built from the helpers below. Every completion runs
  // exactly once: synchronously on the calling thread, before the call returns, when a check
  // fails (nothing is sent then and nothing is reported); otherwise on the URL session's
  // delegate queue. A completion owns what it receives. Where the answer is invalid, the error
  // reporter (Velantrix::logError) hears of it after the completion has returned.

  using Campaigns = std::vector<std::shared_ptr<Campaign>>;
  using NativeAds = std::vector<std::shared_ptr<VelantrixNativeAd>>;
  // Extra query items; sent in the order the map yields them (by key).
  using QueryParameters = std::map<std::string, std::string>;

  // A success has at least one record and no error; a failure has none and the error. A task
  // that ended with neither a body nor an error gives none and no error.
  using CampaignsCompletion = std::function<void(Campaigns campaigns, ErrorPtr error)>;
  using NativeAdsCompletion = std::function<void(NativeAds ads, ErrorPtr error)>;
  // canView / canReward: (true, null), (false, null) or (false, the error).
  using YesNoCompletion = std::function<void(bool answer, ErrorPtr error)>;
  using OfferCompletion = std::function<void(std::shared_ptr<const RewardableOffer> offer, ErrorPtr error)>;
  // The popup template: the whole body as UTF-8 text (an empty one included).
  using PopupTemplateCompletion = std::function<void(std::optional<std::string> html, ErrorPtr error)>;
  // Impression reports: optional. An empty function means no completion: the outcome is not
  // looked at at all (no answer is read, nothing is reported, early failures are silent).
  using ReportCompletion = std::function<void(bool success, ErrorPtr error)>;
  // The video download: (the received file, null) for a 2xx answer; (none, the error)
  // otherwise. The completion owns the file: it moves it into place or removes it.
  using DownloadCompletion = std::function<void(std::optional<std::string> receivedFile, ErrorPtr error)>;

  // GET "/api/campaigns?placementId=" with "&connectionType=" (read once, now), "&numOfCampaigns="
  // and one "&cachedCampaignIds=" per id, in order. Checks: monitor, URL, token. Headers:
  // Content-Type, User-Agent, Authorization. "data" becomes one Campaign per element, in order;
  // an empty list is internalError("No campaigns available at the moment.").
  void getCampaigns(const std::string& placementID, std::int64_t numberOfCampaigns,
                    const std::vector<std::string>& cachedCampaingIDs, CampaignsCompletion completion);

  // GET "/api/sdk/native?placementId=" with the campaigns request's keys, then "&key=value" per
  // parameter. Checks: token, monitor, URL. Every ad carries placementID; an empty "result" is
  // internalError("No native ads available at the moment.").
  void getNativeAds(const std::string& placementID, const QueryParameters& parameters, std::int64_t numberOfAds,
                    const std::vector<std::string>& cachedNativeAdIDs, NativeAdsCompletion completion);

  // GET "/api/canView/" or "/api/canReward/" + the placement as one path segment, with only
  // "Authorization". The plain-text body, ASCII lower-cased and not trimmed, must be "true" or
  // "false"; anything else is "Invalid server response.". Checks: URL, token.
  void canView(const std::string& placementID, YesNoCompletion completion);
  void canReward(const std::string& placementID, YesNoCompletion completion);

  // GET "/api/offers/" + the placement. A "success" answer's whole object becomes the offer.
  void getRewardableOffer(const std::string& placementID, OfferCompletion completion);
  // GET "/api/rewardedPopup": a UTF-8 body is the template, unless the HTTP status is not 2xx
  // (badStatusError) or the body is a JSON object whose "status" is "error" (internalError with
  // its "error" text; without a text "Invalid server response.", reported): the template is
  // kept for the life of the process, so an error answer must not become it.
  void getRewardablePopup(PopupTemplateCompletion completion);

  // POST, no body, headers Content-Type and Authorization, to "/api/impressions/" + the id (one
  // path segment), then nothing, "/started", "/finished" or "/click?" + "key=value&" per
  // parameter. Checks: URL, token. Only "status" "success" is true.
  void reportImpression(const std::string& impressionID, ReportCompletion completion = nullptr);
  void reportVideoStarted(const std::string& impressionID, ReportCompletion completion = nullptr);
  void reportFinished(const std::string& impressionID, ReportCompletion completion = nullptr);
  void reportClick(const std::string& impressionID, const std::optional<QueryParameters>& params,
                   ReportCompletion completion = nullptr);

  // A plain GET of the URL text as given (not encoded), with no header of the kit's own, https
  // only, the body capped at the creative cap. The body goes into a new file in `folder` (which
  // must exist) while it arrives, so it never sits in memory; a body that cannot be written
  // there (a full or read-only disk) fails with the URL session's kCannotWriteToFile, naming
  // the cause. Covered by a platform background task that is ended exactly once: after the
  // completion has returned, or earlier when the background time runs out. A text that is no
  // URL completes at once with internalError and begins no task. An answer whose HTTP status
  // is not 2xx fails (kURLErrorDomain, kBadServerResponse): an error page is never handed on as
  // the file, and no file is left behind by a failure.
  void downloadFile(const std::string& urlText, const std::string& folder, DownloadCompletion completion);

  // The failure of a creative answer whose HTTP status is not 2xx (kURLErrorDomain,
  // kBadServerResponse; the status in the debug description). Shared by every creative download
  // and the popup template, whose answers are kept.
  static ErrorPtr badStatusError(const std::string& url, long statusCode);

 private:
  friend class HTTPClientTestPeer;

  HTTPClient(std::string baseURL, std::shared_ptr<platform::Reachability> reachability,
             std::shared_ptr<platform::URLSession> urlSession);

  // ==== The request frame: helpers every endpoint is built from ==========================
  //
  // An endpoint is, in the order of its checks:
  //
  //   auto url = buildURL({fixed("/api/offers/"), pathSegment(placementID)});
  //   if (!url) return completion(nullptr, urlFailureError());          // URL-failure rule
  //   auto token = sessionToken();
  //   if (!token) return completion(nullptr, missingTokenError());      // missing-token rule
  //   auto request = makeRequest("GET", *url, Headers().withUserAgent().withContentType()
  //                                                   .withBearerToken(*token));
  //   sendJSON(std::move(request),
  //            AnswerReports::reporting("/api/offers/", AnswerReports::ParseError::BeforeHandler),
  //            [completion](JSONAnswer& answer) {                          // answer rule
  //              if (answer.kind() != JSONAnswer::Kind::Success)
  //                return completion(nullptr, answer.error());
  //              ... parse answer.object(); a needed value of the wrong type:
  //              //   answer.markInvalid(); return completion(nullptr, answer.error());
  //              completion(result, nullptr);
  //            });
  //
  // The early returns complete synchronously on the calling thread; the handler runs on the
  // session's delegate queue. The monitor check, where an endpoint needs it, is
  // `if (!reachability()) return completion(..., monitorMissingError());`.

  // -- Errors of the checks and the answer rule. Fresh objects each call.
  static ErrorPtr monitorMissingError();  // internalError, no message
  static ErrorPtr urlFailureError();      // internalError, no message
  static ErrorPtr missingTokenError();    // notConfigured
  static ErrorPtr invalidAnswerError();   // internalError("Invalid server response.")

  // -- URLs. The URL text is the base URL followed by the pieces, joined with nothing between
  // them. Fixed texts (paths, "?", query keys the endpoint writes, "=", "&") are used as they
  // are; each inserted value is percent-encoded exactly once as it is inserted.
  struct URLPiece {
    enum class Kind { Fixed, PathSegment, QueryComponent };
    Kind kind = Kind::Fixed;
    std::string text;
  };
  // Used as it is: "/api/canView/", "?placementId=", "&cachedCampaignIds=", "/click?".
  static URLPiece fixed(std::string text) { return {URLPiece::Kind::Fixed, std::move(text)}; }
  // A value inside the path (placement id, impression id): one path segment, so "/", "?" and
  // a space become %2F, %3F, %20 and the value never adds a segment or starts a query.
  static URLPiece pathSegment(std::string value) { return {URLPiece::Kind::PathSegment, std::move(value)}; }
  // A query key or value: only ASCII letters, digits and - . _ ~ stay, so "&", "=", "%", "+"
  // and a space are escaped and add no query item.
  static URLPiece queryComponent(std::string value) { return {URLPiece::Kind::QueryComponent, std::move(value)}; }
  // A number in decimal.
  static URLPiece number(std::int64_t value) { return fixed(std::to_string(value)); }
  // Absent under the URL-failure rule: an inserted value that is not valid UTF-8, or a finished
  // text that does not parse as a URL. The URL's absoluteString() is the text exactly as it
  // will be sent (the impression reports name it in their error reports).
  std::optional<platform::URL> buildURL(const std::vector<URLPiece>& pieces) const;

  // -- Requests. Only the headers asked for, in this order:
  //   "Content-Type": "application/json" (GET requests carry it too);
  //   "User-Agent": the device's model text (the description's "platform" value);
  //   "Authorization": "Bearer " + the token unchanged (an empty token gives "Bearer ").
  // The token comes from sessionToken(), checked by the caller (missing-token rule).
  struct Headers {
    bool contentType = false;
    bool userAgent = false;
    std::optional<std::string> bearerToken;

    Headers withContentType() const { Headers h = *this; h.contentType = true; return h; }
    Headers withUserAgent() const { Headers h = *this; h.userAgent = true; return h; }
    Headers withBearerToken(std::string token) const { Headers h = *this; h.bearerToken = std::move(token); return h; }
  };
  // The method, the 30-second idle time-out, the headers, and the body when given. The body cap
  // is the API answers' setting; a creative download raises maxBodyBytes itself.
  platform::URLRequest makeRequest(std::string method, const platform::URL& url, const Headers& headers,
                                   std::optional<platform::Data> body = std::nullopt) const;

  // -- Sending. One data task, started at once, never cancelled or retried. The completion runs
  // once on the session's delegate queue with what the session gave (no body only together
  // with an error, or from a session that gave neither). The client stays alive until then.
  using RawCompletion =
      std::function<void(std::optional<platform::Data> body, std::optional<platform::HTTPURLResponse> response,
                         ErrorPtr error)>;
  void send(platform::URLRequest request, RawCompletion completion);
  // A report sent without a completion: the answer is not looked at.
  void sendIgnoringAnswer(platform::URLRequest request);

  // -- The answer rule for JSON answers (the HTTP status and headers are never read).
  class JSONAnswer {
   public:
    enum class Kind {
      NoBody,       // transport error or no body: error() is the platform's error, null when none
      NotJSON,      // the body does not parse (a top-level scalar included): the parse error
      Success,      // a JSON object whose "status" is exactly "success": object() is the answer
      ServerError,  // "status" "error" beside a string "error": internalError(that text)
      Invalid,      // anything else (a top-level array, no string "status", another status)
    };

    Kind kind() const { return kind_; }
    // Null for Success (and for NoBody when the platform gave no error).
    const ErrorPtr& error() const { return error_; }
    // The whole top-level object; only for Success (null otherwise).
    const platform::Json& object() const { return object_; }
    // The body as received; absent only for NoBody.
    const std::optional<platform::Data>& body() const { return body_; }
    // For a Success answer in which a value the endpoint needs has the wrong type: the answer
    // becomes Invalid with invalidAnswerError(), and sendJSON() reports it after the handler.
    void markInvalid();

   private:
    friend class HTTPClient;
    Kind kind_ = Kind::NoBody;
    ErrorPtr error_;
    platform::Json object_;
    std::optional<platform::Data> body_;
  };
  // Sub-steps 1 to 4, 6 and 7 of the answer rule; a Success answer is left to the endpoint.
  static JSONAnswer judgeJSONAnswer(std::optional<platform::Data> body, ErrorPtr transportError);

  // What sendJSON() sends to the error reporter (Velantrix::logError) around the handler.
  struct AnswerReports {
    // When set and the answer ends Invalid (also by markInvalid()): "Invalid server response
    // from " + this + " Response: " + the body, after the handler has returned, only for a
    // UTF-8 body. Unset: invalid answers are not reported (session start, error upload).
    std::optional<std::string> invalidAnswerSource;
    // The parse error's text (errorMessage()) for a NotJSON answer, before or after the handler.
    enum class ParseError { NotReported, BeforeHandler, AfterHandler };
    ParseError parseError = ParseError::NotReported;

    // Nothing is reported.
    static AnswerReports none() { return AnswerReports(); }
    static AnswerReports reporting(std::string invalidAnswerSource, ParseError parseError) {
      AnswerReports reports;
      reports.invalidAnswerSource = std::move(invalidAnswerSource);
      reports.parseError = parseError;
      return reports;
    }
  };
  // The handler runs on the delegate queue and must call the endpoint's completion exactly once.
  using JSONHandler = std::function<void(JSONAnswer& answer)>;
  // send() + judgeJSONAnswer() + the reports of `reports` around the handler.
  void sendJSON(platform::URLRequest request, AnswerReports reports, JSONHandler handler);

  // -- The report hook, for endpoints that judge their answer themselves (plain-text answers).
  // Sends "Invalid server response from " + source + " Response: " + the body text when the
  // body is UTF-8 text. A body that is not UTF-8 (or none) sends nothing, or with SourceOnly the
  // short text "Invalid server response from " + source.
  enum class NonUTF8Body { NotReported, SourceOnly };
  static void reportInvalidAnswer(std::string_view source, const std::optional<platform::Data>& body,
                                  NonUTF8Body nonUTF8 = NonUTF8Body::NotReported);
  // The body as text when it is valid UTF-8 (an empty body included).
  static std::optional<std::string> utf8Text(const std::optional<platform::Data>& body);

  // -- JSON request bodies: pretty-printed; on failure the platform's serialisation error.
  struct SerializedBody {
    std::optional<platform::Data> data;
    ErrorPtr error;
  };
  static SerializedBody serializeBody(const platform::Json& value);

  void setSessionToken(std::optional<std::string> token);

  // -- Endpoint internals (HTTPClientEndpoints.cpp).
  // The report sender: the URL check, then the token check, then the POST.
  void report(const std::optional<platform::URL>& url, ReportCompletion completion);
  // "/started" and "/finished".
  void reportVideoEvent(const std::string& impressionID, const char* suffix, ReportCompletion completion);
  // canView and canReward; the path also names the endpoint in the error reports.
  void askYesNo(const char* path, const std::string& placementID, YesNoCompletion completion);

  const std::string baseURL_;
  const std::shared_ptr<platform::Reachability> reachability_;
  const std::shared_ptr<platform::URLSession> urlSession_;

  mutable std::mutex tokenMutex_;
  std::optional<std::string> sessionToken_;
  std::vector<std::string> receivedTokens_;  // non-empty, distinct, longest first
};

}  // namespace velantrix

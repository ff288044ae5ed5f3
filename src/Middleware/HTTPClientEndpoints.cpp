// The ad-server endpoints of HTTPClient, each built on the request frame in HTTPClient.cpp:
// campaigns, native ads, canView/canReward, the offer, the popup template, the impression
// reports and the video download.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "Extensions/Reachability+Velantrix.h"
#include "Middleware/HTTPClient.h"
#include "Model/Campaign.h"
#include "Model/NativeAdAccess.h"
#include "Model/RewardableOffer.h"
#include "platform/foundation/Settings.h"
#include "platform/network/URLSession.h"
#include "platform/uikit/Application.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {

namespace {

constexpr const char* kNoCampaigns = "No campaigns available at the moment.";
constexpr const char* kNoNativeAds = "No native ads available at the moment.";

// A list whose every element is a JSON object; absent for anything else.
const platform::Json* listOfObjects(const platform::Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return nullptr;
  for (const auto& element : *found) {
    if (!element.is_object()) return nullptr;
  }
  return &*found;
}

std::string asciiLowercased(std::string text) {
  // Only equality with "true" and "false" is asked, and no other character lower-cases to an
  // ASCII letter of those two words, so ASCII folding answers as a full Unicode one would.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  return text;
}

// A JSON object whose "status" is "error" (an error answer in place of a plain-text one).
bool isJSONErrorAnswer(const platform::Data& body) {
  const platform::JSONParseResult parsed = platform::JSONSerialization::parse(body);
  if (!parsed.value || !parsed.value->is_object()) return false;
  const auto status = parsed.value->find("status");
  return status != parsed.value->end() && status->is_string() && status->get_ref<const std::string&>() == "error";
}

// The background task that covers one download. Ended exactly once: by the download's end or,
// when the platform takes the background time away first, by the expiration handler. Either may
// come first, from any thread, even before begin() has returned the identifier.
class BackgroundTaskCover {
 public:
  static std::shared_ptr<BackgroundTaskCover> begin() {
    auto cover = std::make_shared<BackgroundTaskCover>();
    std::weak_ptr<BackgroundTaskCover> weak = cover;
    const platform::BackgroundTaskIdentifier identifier =
        platform::Application::shared().beginBackgroundTask([weak] {
          if (auto alive = weak.lock()) alive->end();
        });
    cover->setIdentifier(identifier);
    return cover;
  }

  void end() {
    platform::BackgroundTaskIdentifier toEnd = platform::kInvalidBackgroundTask;
    {
      std::lock_guard lock(mutex_);
      endRequested_ = true;
      toEnd = takeIdentifierLocked();
    }
    if (toEnd != platform::kInvalidBackgroundTask) platform::Application::shared().endBackgroundTask(toEnd);
  }

 private:
  void setIdentifier(platform::BackgroundTaskIdentifier identifier) {
    platform::BackgroundTaskIdentifier toEnd = platform::kInvalidBackgroundTask;
    {
      std::lock_guard lock(mutex_);
      identifier_ = identifier;
      if (endRequested_) toEnd = takeIdentifierLocked();
    }
    if (toEnd != platform::kInvalidBackgroundTask) platform::Application::shared().endBackgroundTask(toEnd);
  }

  platform::BackgroundTaskIdentifier takeIdentifierLocked() {
    if (ended_ || identifier_ == platform::kInvalidBackgroundTask) return platform::kInvalidBackgroundTask;
    ended_ = true;
    return identifier_;
  }

  std::mutex mutex_;
  platform::BackgroundTaskIdentifier identifier_ = platform::kInvalidBackgroundTask;
  bool endRequested_ = false;
  bool ended_ = false;
};

}  // namespace

// The session's own kind of failure, so the caller treats it like any other failed transfer.
HTTPClient::ErrorPtr HTTPClient::badStatusError(const std::string& url, long statusCode) {
  const std::string message = "The server returned a bad response.";
  return platform::makeError(platform::kURLErrorDomain, platform::urlerror::kBadServerResponse, message,
                             {{"NSLocalizedDescription", message},
                              {"NSErrorFailingURLStringKey", url},
                              {"NSDebugDescription", "HTTP status " + std::to_string(statusCode)}});
}

// ---- Campaigns ------------------------------------------------------------------------------

void HTTPClient::getCampaigns(const std::string& placementID, std::int64_t numberOfCampaigns,
                              const std::vector<std::string>& cachedCampaingIDs, CampaignsCompletion completion) {
  if (!completion) completion = [](Campaigns, ErrorPtr) {};

  if (!reachability_) return completion({}, monitorMissingError());
  const std::string connectionType = currentReachabilityTechnologyString(*reachability_);

  std::vector<URLPiece> pieces = {fixed("/api/campaigns?placementId="), queryComponent(placementID),
                                  fixed("&connectionType="),           queryComponent(connectionType),
                                  fixed("&numOfCampaigns="),           number(numberOfCampaigns)};
  for (const std::string& id : cachedCampaingIDs) {
    pieces.push_back(fixed("&cachedCampaignIds="));
    pieces.push_back(queryComponent(id));
  }
  const auto url = buildURL(pieces);
  if (!url) return completion({}, urlFailureError());
  const auto token = sessionToken();
  if (!token) return completion({}, missingTokenError());

  auto request = makeRequest("GET", *url, Headers().withContentType().withUserAgent().withBearerToken(*token));
  sendJSON(std::move(request), AnswerReports::reporting("/api/campaigns/", AnswerReports::ParseError::BeforeHandler),
           [completion = std::move(completion)](JSONAnswer& answer) {
             if (answer.kind() != JSONAnswer::Kind::Success) return completion({}, answer.error());
             const platform::Json* data = listOfObjects(answer.object(), "data");
             if (!data) {
               answer.markInvalid();
               return completion({}, answer.error());
             }
             if (data->empty()) return completion({}, VelantrixError::internalError(kNoCampaigns));
             Campaigns campaigns;
             campaigns.reserve(data->size());
             for (const auto& element : *data) campaigns.push_back(std::make_shared<Campaign>(element));
             completion(std::move(campaigns), nullptr);
           });
}

// ---- Native ads -----------------------------------------------------------------------------

void HTTPClient::getNativeAds(const std::string& placementID, const QueryParameters& parameters,
                              std::int64_t numberOfAds, const std::vector<std::string>& cachedNativeAdIDs,
                              NativeAdsCompletion completion) {
  if (!completion) completion = [](NativeAds, ErrorPtr) {};

  const auto token = sessionToken();
  if (!token) return completion({}, missingTokenError());
  if (!reachability_) return completion({}, monitorMissingError());
  const std::string connectionType = currentReachabilityTechnologyString(*reachability_);

  std::vector<URLPiece> pieces = {fixed("/api/sdk/native?placementId="), queryComponent(placementID),
                                  fixed("&connectionType="),             queryComponent(connectionType),
                                  fixed("&numOfCampaigns="),             number(numberOfAds)};
  for (const std::string& id : cachedNativeAdIDs) {
    pieces.push_back(fixed("&cachedCampaignIds="));
    pieces.push_back(queryComponent(id));
  }
  for (const auto& [key, value] : parameters) {
    pieces.push_back(fixed("&"));
    pieces.push_back(queryComponent(key));
    pieces.push_back(fixed("="));
    pieces.push_back(queryComponent(value));
  }
  const auto url = buildURL(pieces);
  if (!url) return completion({}, urlFailureError());

  auto request = makeRequest("GET", *url, Headers().withContentType().withUserAgent().withBearerToken(*token));
  sendJSON(std::move(request), AnswerReports::reporting("/api/nativeads/", AnswerReports::ParseError::BeforeHandler),
           [placementID, completion = std::move(completion)](JSONAnswer& answer) {
             if (answer.kind() != JSONAnswer::Kind::Success) return completion({}, answer.error());
             const platform::Json* result = listOfObjects(answer.object(), "result");
             if (!result) {
               answer.markInvalid();
               return completion({}, answer.error());
             }
             if (result->empty()) return completion({}, VelantrixError::internalError(kNoNativeAds));
             NativeAds ads;
             ads.reserve(result->size());
             for (const auto& element : *result) ads.push_back(NativeAdAccess::makeAd(element, placementID));
             completion(std::move(ads), nullptr);
           });
}

// ---- canView and canReward ------------------------------------------------------------------

void HTTPClient::canView(const std::string& placementID, YesNoCompletion completion) {
  askYesNo("/api/canView/", placementID, std::move(completion));
}

void HTTPClient::canReward(const std::string& placementID, YesNoCompletion completion) {
  // Like canView, its early failures complete too: every operation completes exactly once.
  askYesNo("/api/canReward/", placementID, std::move(completion));
}

void HTTPClient::askYesNo(const char* path, const std::string& placementID, YesNoCompletion completion) {
  if (!completion) completion = [](bool, ErrorPtr) {};

  const auto url = buildURL({fixed(path), pathSegment(placementID)});
  if (!url) return completion(false, urlFailureError());
  const auto token = sessionToken();
  if (!token) return completion(false, missingTokenError());

  auto request = makeRequest("GET", *url, Headers().withBearerToken(*token));
  send(std::move(request), [source = std::string(path), completion = std::move(completion)](
                               std::optional<platform::Data> body, std::optional<platform::HTTPURLResponse>,
                               ErrorPtr error) {
    if (error || !body) return completion(false, std::move(error));
    const std::optional<std::string> text = utf8Text(body);
    if (!text) {
      completion(false, invalidAnswerError());
      // A body that is not text is named by the endpoint alone.
      return reportInvalidAnswer(source, body, NonUTF8Body::SourceOnly);
    }
    // Not trimmed: white space and line ends count.
    const std::string lowered = asciiLowercased(*text);
    if (lowered == "true") return completion(true, nullptr);
    if (lowered == "false") return completion(false, nullptr);
    completion(false, invalidAnswerError());
    reportInvalidAnswer(source, body);  // the body as received, not lower-cased
  });
}

// ---- Offer and popup template ---------------------------------------------------------------

void HTTPClient::getRewardableOffer(const std::string& placementID, OfferCompletion completion) {
  if (!completion) completion = [](std::shared_ptr<const RewardableOffer>, ErrorPtr) {};

  const auto url = buildURL({fixed("/api/offers/"), pathSegment(placementID)});
  if (!url) return completion(nullptr, urlFailureError());
  const auto token = sessionToken();
  if (!token) return completion(nullptr, missingTokenError());

  auto request = makeRequest("GET", *url, Headers().withUserAgent().withContentType().withBearerToken(*token));
  // This endpoint names its headers in the order User-Agent, Content-Type, Authorization.
  std::stable_partition(request.headers.begin(), request.headers.end(),
                        [](const auto& field) { return platform::headerNameEquals(field.first, "User-Agent"); });
  sendJSON(std::move(request), AnswerReports::reporting("/api/offers/", AnswerReports::ParseError::BeforeHandler),
           [completion = std::move(completion)](JSONAnswer& answer) {
             if (answer.kind() != JSONAnswer::Kind::Success) return completion(nullptr, answer.error());
             // The whole top-level object, "status" included.
             completion(std::make_shared<const RewardableOffer>(answer.object()), nullptr);
           });
}

void HTTPClient::getRewardablePopup(PopupTemplateCompletion completion) {
  if (!completion) completion = [](std::optional<std::string>, ErrorPtr) {};

  const auto url = buildURL({fixed("/api/rewardedPopup")});
  if (!url) return completion(std::nullopt, urlFailureError());
  const auto token = sessionToken();
  if (!token) return completion(std::nullopt, missingTokenError());

  auto request = makeRequest("GET", *url, Headers().withContentType().withBearerToken(*token));
  send(std::move(request), [completion = std::move(completion)](std::optional<platform::Data> body,
                                                                std::optional<platform::HTTPURLResponse> response,
                                                                ErrorPtr error) {
    if (error || !body) return completion(std::nullopt, std::move(error));
    // The template is kept for the life of the process: an error page must not become it.
    if (response && (response->statusCode < 200 || response->statusCode > 299)) {
      return completion(std::nullopt, badStatusError(response->url, response->statusCode));
    }
    std::optional<std::string> text = utf8Text(body);
    if (!text) {
      completion(std::nullopt, invalidAnswerError());
      return reportInvalidAnswer("/api/rewardedPopup/", body, NonUTF8Body::SourceOnly);
    }
    // A JSON error answer is the server's failure, judged as the JSON endpoints judge it.
    if (isJSONErrorAnswer(*body)) {
      JSONAnswer answer = judgeJSONAnswer(std::move(body), nullptr);
      completion(std::nullopt, answer.error());
      if (answer.kind() == JSONAnswer::Kind::Invalid) reportInvalidAnswer("/api/rewardedPopup/", answer.body());
      return;
    }
    completion(std::move(text), nullptr);
  });
}

// ---- Impression reports ---------------------------------------------------------------------

void HTTPClient::reportImpression(const std::string& impressionID, ReportCompletion completion) {
  report(buildURL({fixed("/api/impressions/"), pathSegment(impressionID)}), std::move(completion));
}

void HTTPClient::reportVideoStarted(const std::string& impressionID, ReportCompletion completion) {
  reportVideoEvent(impressionID, "/started", std::move(completion));
}

void HTTPClient::reportFinished(const std::string& impressionID, ReportCompletion completion) {
  reportVideoEvent(impressionID, "/finished", std::move(completion));
}

void HTTPClient::reportVideoEvent(const std::string& impressionID, const char* suffix, ReportCompletion completion) {
  report(buildURL({fixed("/api/impressions/"), pathSegment(impressionID), fixed(suffix)}), std::move(completion));
}

void HTTPClient::reportClick(const std::string& impressionID, const std::optional<QueryParameters>& params,
                             ReportCompletion completion) {
  std::vector<URLPiece> pieces = {fixed("/api/impressions/"), pathSegment(impressionID), fixed("/click?")};
  if (params) {
    for (const auto& [key, value] : *params) {
      pieces.push_back(queryComponent(key));
      pieces.push_back(fixed("="));
      pieces.push_back(queryComponent(value));
      pieces.push_back(fixed("&"));
    }
  }
  report(buildURL(pieces), std::move(completion));
}

void HTTPClient::report(const std::optional<platform::URL>& url, ReportCompletion completion) {
  // Without a completion, failures before sending end the call silently.
  if (!url) {
    if (completion) completion(false, urlFailureError());
    return;
  }
  const auto token = sessionToken();
  if (!token) {
    if (completion) completion(false, missingTokenError());
    return;
  }

  auto request = makeRequest("POST", *url, Headers().withContentType().withBearerToken(*token));
  if (!completion) return sendIgnoringAnswer(std::move(request));

  // The invalid-answer report names the URL exactly as sent; the parse error follows the
  // completion.
  sendJSON(std::move(request),
           AnswerReports::reporting(url->absoluteString(), AnswerReports::ParseError::AfterHandler),
           [completion = std::move(completion)](JSONAnswer& answer) {
             if (answer.kind() == JSONAnswer::Kind::Success) return completion(true, nullptr);
             completion(false, answer.error());
           });
}

// ---- Video download -------------------------------------------------------------------------

void HTTPClient::downloadFile(const std::string& urlText, const std::string& folder, DownloadCompletion completion) {
  if (!completion) completion = [](std::optional<std::string>, ErrorPtr) {};

  // Parsed as given, not encoded.
  const auto url = platform::URL::parse(urlText);
  if (!url) return completion(std::nullopt, urlFailureError());

  // No header of the kit's own: the download needs no token. The session serves https only.
  auto request = makeRequest("GET", *url, Headers());
  request.maxBodyBytes = platform::Settings::get().creativeBodyCapBytes;

  auto cover = BackgroundTaskCover::begin();
  // The client outlives its answer, as in send().
  auto task = urlSession_->downloadTask(
      std::move(request), folder,
      [self = shared_from_this(), cover, completion = std::move(completion)](
          std::optional<std::string> location, std::optional<platform::HTTPURLResponse> response, ErrorPtr error) {
        if (!error && (!location || !response)) error = badStatusError(response ? response->url : std::string(), 0);
        // An error page is not the creative.
        if (!error && (response->statusCode < 200 || response->statusCode > 299)) {
          error = badStatusError(response->url, response->statusCode);
        }
        if (error) {
          if (location) std::remove(location->c_str());
          completion(std::nullopt, std::move(error));
        } else {
          completion(std::move(location), nullptr);
        }
        // After the completion: the task covers what the completion did (moving the file).
        cover->end();
      });
  task->resume();
}

}  // namespace velantrix

/*
 * Builds the ad server requests, hands them to the URL session and turns JSON answers into results
 * or errors, with session start and error upload as the two operations carried out here. Both
 * operations build a URL, serialise a body, make a request and pass it to sendJSON(), which sorts
 * the answer by kind and runs their handler between its optional error reports. A successful
 * session start stores the token that authorised requests read later, so it has to come before
 * them. The current token and the list of received ones share one mutex, and that list drives the
 * redaction of log text.
 */
#include "Middleware/HTTPClient.h"

#include <algorithm>
#include <utility>

#include "Extensions/ErrorExtensions.h"
#include "Middleware/InitRequestBuilder.h"
#include "VelantrixInternal.h"
#include "platform/network/URLSession.h"
#include "platform/uikit/Device.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {

namespace {

constexpr const char* kInvalidServerResponse = "Invalid server response.";
constexpr const char* kRedacted = "<redacted>";
constexpr const char* kInitializedLine = "VELANTRIX LOG: Velantrix framework successfully initialized!";

// "placements" counts only as a list of objects whose every value is text.
std::optional<HTTPClient::Placements> readPlacements(const platform::Json& answer) {
  // One bad element rejects the whole list: [{"id":"a"},{"id":7}] gives none, while [] gives an
  // empty list. The session start succeeds in either case, so its caller has to expect a success
  // without placements.
  const auto found = answer.find("placements");
  if (found == answer.end() || !found->is_array()) return std::nullopt;
  HTTPClient::Placements placements;
  placements.reserve(found->size());
  for (const auto& element : *found) {
    if (!element.is_object()) return std::nullopt;
    HTTPClient::Placement placement;
    for (const auto& [key, value] : element.items()) {
      if (!value.is_string()) return std::nullopt;
      placement.emplace(key, value.get_ref<const std::string&>());
    }
    placements.push_back(std::move(placement));
  }
  return placements;
}

}  // namespace

std::shared_ptr<HTTPClient> HTTPClient::make(std::string baseURL, std::shared_ptr<platform::Reachability> reachability,
                                             std::shared_ptr<platform::URLSession> urlSession) {
  // The constructor is private, so std::make_shared could not reach it. The object must be owned
  // by a shared_ptr from the start, because send() calls shared_from_this().
  return std::shared_ptr<HTTPClient>(new HTTPClient(std::move(baseURL), std::move(reachability), std::move(urlSession)));
}

HTTPClient::HTTPClient(std::string baseURL, std::shared_ptr<platform::Reachability> reachability,
                       std::shared_ptr<platform::URLSession> urlSession)
    : baseURL_(std::move(baseURL)), reachability_(std::move(reachability)), urlSession_(std::move(urlSession)) {}

std::optional<std::string> HTTPClient::sessionToken() const {
  std::lock_guard lock(tokenMutex_);
  // The copy is made under the lock, so a caller keeps a consistent token even if another session
  // start replaces it meanwhile.
  return sessionToken_;
}

void HTTPClient::setSessionToken(std::optional<std::string> token) {
  std::lock_guard lock(tokenMutex_);
  // An empty token must stay out of the list: it would match with length zero in
  // redactingSessionToken(), whose index would then stop advancing. Repeated tokens are skipped,
  // and old ones are kept.
  if (token && !token->empty() &&
      std::find(receivedTokens_.begin(), receivedTokens_.end(), *token) == receivedTokens_.end()) {
    // Inserting before the first shorter entry keeps the list longest first. With lengths 8 and 5
    // known, a token of length 6 goes between them; one of equal length goes after its equals.
    const auto at = std::find_if(receivedTokens_.begin(), receivedTokens_.end(),
                                 [&](const std::string& known) { return known.size() < token->size(); });
    receivedTokens_.insert(at, *token);
  }
  // Runs for known, empty and absent tokens too, and comes last because the move empties the
  // parameter that the code above still reads.
  sessionToken_ = std::move(token);
}

namespace {
// Characters that continue a run a token could be part of (ASCII only).
bool continuesToken(char c) {
  // Plain range checks do not depend on the locale and accept negative char values. A byte of a
  // non-ASCII letter therefore counts as a boundary, and a token right beside it is still
  // replaced.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
}  // namespace

std::string HTTPClient::redactingSessionToken(std::string text) const {
  std::vector<std::string> tokens;
  {
    std::lock_guard lock(tokenMutex_);
    // The scan works on a copy, so a long text does not hold up other threads that read or set the
    // token.
    tokens = receivedTokens_;
  }
  if (tokens.empty()) return text;
  // One pass, so "<redacted>" itself is never searched.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string* whole = nullptr;
    // The character before is taken from the input, not from the output. With the token "abc",
    // "abc xabc abcd" becomes "<redacted> xabc abcd": the second has a letter before it, the third
    // one after it.
    if (i == 0 || !continuesToken(text[i - 1])) {
      // The order of the list matters here. With "ab.cd" and "ab" both known, trying "ab" first
      // would turn "ab.cd" into "<redacted>.cd" and leave part of the longer token readable.
      for (const std::string& token : tokens) {
        const std::size_t end = i + token.size();
        // Near the end of the text compare() sees only the characters left, so a longer token is
        // unequal and text[end] is not read. The comparison must stay first for that reason.
        if (text.compare(i, token.size(), token) == 0 && (end == text.size() || !continuesToken(text[end]))) {
          whole = &token;
          break;
        }
      }
    }
    if (whole) {
      out += kRedacted;
      i += whole->size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// ---- Errors ---------------------------------------------------------------------------------

HTTPClient::ErrorPtr HTTPClient::monitorMissingError() { return VelantrixError::internalError(); }
HTTPClient::ErrorPtr HTTPClient::urlFailureError() { return VelantrixError::internalError(); }
HTTPClient::ErrorPtr HTTPClient::missingTokenError() { return VelantrixError::notConfigured(); }
HTTPClient::ErrorPtr HTTPClient::invalidAnswerError() { return VelantrixError::internalError(kInvalidServerResponse); }

// ---- URLs -----------------------------------------------------------------------------------

std::optional<platform::URL> HTTPClient::buildURL(const std::vector<URLPiece>& pieces) const {
  std::string text = baseURL_;
  for (const URLPiece& piece : pieces) {
    switch (piece.kind) {
      case URLPiece::Kind::Fixed:
        // Fixed text is neither checked nor encoded, so a caller's value has to come in as a path
        // segment or query component. "/api/offers/" followed by the segment "a b" adds
        // "/api/offers/a%20b".
        text += piece.text;
        break;
      case URLPiece::Kind::PathSegment:
        // The check covers the raw value, because percent-encoding would turn invalid bytes into
        // plain ASCII and hide them from the final parse.
        if (!platform::isValidUTF8(piece.text)) return std::nullopt;
        text += platform::percentEncodePathSegment(piece.text);
        break;
      case URLPiece::Kind::QueryComponent:
        if (!platform::isValidUTF8(piece.text)) return std::nullopt;
        text += platform::percentEncodeQueryComponent(piece.text);
        break;
    }
  }
  return platform::URL::parse(text);
}

// ---- Requests and sending -------------------------------------------------------------------

platform::URLRequest HTTPClient::makeRequest(std::string method, const platform::URL& url, const Headers& headers,
                                             std::optional<platform::Data> body) const {
  platform::URLRequest request(url);
  request.method = std::move(method);
  request.timeoutSeconds = platform::URLRequest::kDefaultTimeoutSeconds;
  if (headers.contentType) request.setValue("application/json", "Content-Type");
  if (headers.userAgent) request.setValue(platform::Device::current().model(), "User-Agent");
  if (headers.bearerToken) request.setValue("Bearer " + *headers.bearerToken, "Authorization");
  request.body = std::move(body);
  return request;
}

void HTTPClient::send(platform::URLRequest request, RawCompletion completion) {
  // The client outlives its answer; the kit's one client lives for the whole process anyway.
  auto self = shared_from_this();
  auto task = urlSession_->dataTask(
      std::move(request),
      [self, completion = std::move(completion)](std::optional<platform::Data> body,
                                                 std::optional<platform::HTTPURLResponse> response,
                                                 platform::ErrorPtr error) {
        completion(std::move(body), std::move(response), std::move(error));
      });
  task->resume();
}

void HTTPClient::sendIgnoringAnswer(platform::URLRequest request) {
  // send() calls its completion without testing it, so an empty lambda is passed here rather than
  // an empty function, which would throw.
  send(std::move(request), [](std::optional<platform::Data>, std::optional<platform::HTTPURLResponse>, ErrorPtr) {});
}

// ---- The answer rule ------------------------------------------------------------------------

void HTTPClient::JSONAnswer::markInvalid() {
  // body_ is kept so that sendJSON() can still quote it in the report. Clearing object_ ends the
  // life of its contents, so references and iterators a handler took from object() must not be
  // used afterwards.
  kind_ = Kind::Invalid;
  error_ = invalidAnswerError();
  object_ = nullptr;
}

HTTPClient::JSONAnswer HTTPClient::judgeJSONAnswer(std::optional<platform::Data> body, ErrorPtr transportError) {
  JSONAnswer answer;
  // A transport error wins over a body that came with it, and that body is dropped. With neither,
  // the answer is a failure whose error is null, so callers have to look at the kind and not at
  // the error.
  if (transportError || !body) {
    answer.kind_ = JSONAnswer::Kind::NoBody;
    answer.error_ = std::move(transportError);
    return answer;
  }
  // Stored before parsing, so the later kinds, including NotJSON and Invalid, still carry the
  // received bytes.
  answer.body_ = std::move(body);

  platform::JSONParseResult parsed = platform::JSONSerialization::parse(*answer.body_);
  if (!parsed.value) {
    answer.kind_ = JSONAnswer::Kind::NotJSON;
    answer.error_ = std::move(parsed.error);
    return answer;
  }

  platform::Json& value = *parsed.value;
  if (value.is_object()) {
    const auto status = value.find("status");
    if (status != value.end() && status->is_string()) {
      const std::string& text = status->get_ref<const std::string&>();
      if (text == "success") {
        answer.kind_ = JSONAnswer::Kind::Success;
        // `status` and `text` refer into `value`, so they must not be read after this move.
        answer.object_ = std::move(value);
        return answer;
      }
      const auto message = value.find("error");
      // {"status":"error","error":"No ads"} becomes ServerError with "No ads". {"status":"error"}
      // without a text, or {"status":"Success"} with a capital, falls through to Invalid.
      if (text == "error" && message != value.end() && message->is_string()) {
        answer.kind_ = JSONAnswer::Kind::ServerError;
        answer.error_ = VelantrixError::internalError(message->get_ref<const std::string&>());
        return answer;
      }
    }
  }
  answer.kind_ = JSONAnswer::Kind::Invalid;
  answer.error_ = invalidAnswerError();
  return answer;
}

void HTTPClient::sendJSON(platform::URLRequest request, AnswerReports reports, JSONHandler handler) {
  send(std::move(request), [reports = std::move(reports), handler = std::move(handler)](
                               std::optional<platform::Data> body, std::optional<platform::HTTPURLResponse>,
                               ErrorPtr error) {
    JSONAnswer answer = judgeJSONAnswer(std::move(body), std::move(error));
    // Taken before the handler runs, since the handler may change the answer's kind.
    const bool notJSON = answer.kind() == JSONAnswer::Kind::NotJSON;
    if (notJSON && reports.parseError == AnswerReports::ParseError::BeforeHandler) {
      Velantrix::logError(errorMessage(*answer.error()));
    }
    handler(answer);
    if (notJSON && reports.parseError == AnswerReports::ParseError::AfterHandler) {
      Velantrix::logError(errorMessage(*answer.error()));
    }
    // The kind is read again after the handler, which is how a Success that the handler marked
    // invalid gets reported.
    if (answer.kind() == JSONAnswer::Kind::Invalid && reports.invalidAnswerSource) {
      reportInvalidAnswer(*reports.invalidAnswerSource, answer.body());
    }
  });
}

std::optional<std::string> HTTPClient::utf8Text(const std::optional<platform::Data>& body) {
  if (!body) return std::nullopt;
  std::string text = platform::stringFromData(*body);
  if (!platform::isValidUTF8(text)) return std::nullopt;
  return text;
}

void HTTPClient::reportInvalidAnswer(std::string_view source, const std::optional<platform::Data>& body,
                                     NonUTF8Body nonUTF8) {
  std::string report = "Invalid server response from ";
  report += source;
  // An empty body is valid text and gives a report ending in "Response: ". Only a missing or
  // non-UTF-8 body reaches the other branch.
  if (const auto text = utf8Text(body)) {
    report += " Response: ";
    report += *text;
  } else if (nonUTF8 == NonUTF8Body::NotReported) {
    return;
  }
  Velantrix::logError(std::move(report));
}

HTTPClient::SerializedBody HTTPClient::serializeBody(const platform::Json& value) {
  auto written = platform::JSONSerialization::writePrettyPrinted(value);
  // A failure shows as absent data, and that is what the callers test before they pass the error
  // on.
  if (!written.text) return {std::nullopt, std::move(written.error)};
  return {platform::dataFromString(*written.text), nullptr};
}

// ---- Session start and error upload ---------------------------------------------------------

void HTTPClient::setUp(const platform::Json& params, SetUpCompletion completion) {
  if (!completion) completion = [](bool, std::optional<Placements>, ErrorPtr) {};

  const auto url = buildURL({fixed("/api/init")});
  if (!url) return completion(false, std::nullopt, urlFailureError());
  SerializedBody body = serializeBody(params);
  if (!body.data) return completion(false, std::nullopt, std::move(body.error));

  auto request = makeRequest("POST", *url, Headers().withContentType(), std::move(body.data));
  auto self = shared_from_this();
  // Invalid answers and parse errors are not reported: the facade reports a failed start itself.
  sendJSON(std::move(request), AnswerReports::none(), [self, completion = std::move(completion)](JSONAnswer& answer) {
    // The error can be null here, when the session gave neither body nor error, so the caller must
    // go by the success flag.
    if (answer.kind() != JSONAnswer::Kind::Success) return completion(false, std::nullopt, answer.error());

    const platform::Json& object = answer.object();
    const auto token = object.find("token");
    if (token == object.end() || !token->is_string()) {
      // Without a token every later request would fail as "not configured": not a success.
      answer.markInvalid();
      return completion(false, std::nullopt, answer.error());
    }
    // Stored before the completion runs, so the caller can already send authorised requests from
    // inside it.
    self->setSessionToken(token->get_ref<const std::string&>());
    std::optional<Placements> placements = readPlacements(object);
    // A missing "isTest", or one that is not a boolean, leaves the test-mode flag unchanged and
    // does not fail the start.
    if (const auto isTest = object.find("isTest"); isTest != object.end() && isTest->is_boolean()) {
      internal::setTestMode(isTest->get<bool>());
    }
    completion(true, std::move(placements), nullptr);
    internal::writeConsoleLine(kInitializedLine);
  });
}

void HTTPClient::logError(const std::string& appID, const std::string& userID, const std::string& errorMessage,
                          LogErrorCompletion completion) {
  if (!completion) completion = [](bool, ErrorPtr) {};

  const auto url = buildURL({fixed("/api/logError")});
  if (!url) return completion(false, urlFailureError());
  platform::Json description = InitRequestBuilder::requestBody(appID, userID, std::nullopt);
  // Added before the loop, so the message is repaired along with the description's other texts.
  description["log"] = errorMessage;
  // No report is lost to a stray byte (the host's IDs included): the writer refuses invalid UTF-8.
  for (auto& value : description) {
    // Only strings at the top level are repaired. A nested value added to the description would
    // need its own repair, or serializeBody() could refuse the whole report.
    if (value.is_string()) value = platform::replacingInvalidUTF8(value.get_ref<const std::string&>());
  }
  SerializedBody body = serializeBody(description);
  if (!body.data) return completion(false, std::move(body.error));

  auto request = makeRequest("POST", *url, Headers().withContentType(), std::move(body.data));
  // The reporter never reports its own failures.
  sendJSON(std::move(request), AnswerReports::none(), [completion = std::move(completion)](JSONAnswer& answer) {
    if (answer.kind() == JSONAnswer::Kind::Success) return completion(true, nullptr);
    // Covers the other four kinds alike; as in setUp(), the error may be null although the upload
    // failed.
    completion(false, answer.error());
  });
}

}  // namespace velantrix

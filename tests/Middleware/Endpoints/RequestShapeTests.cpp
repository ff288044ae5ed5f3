// What goes on the wire: the raw request target of each endpoint (every inserted value encoded
// once, byte for byte), the method, the kit's headers in their order with their exact values,
// the headers an endpoint must not send, and the connection type read at the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Middleware/Endpoints/EndpointTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/RawTLSServer.h"

namespace velantrix::endpoints_test {
namespace {

using testsupport::Answer;

// Holds a slash, a question mark, "&", "=", "%", "+", a space, "#" and non-ASCII text.
const std::string kAwkward = "a/b?c&d=e%f+g h#\xE2\x82\xAC";
// As one path segment ("&", "=", "+" stay) and as one query component (only - . _ ~ stay).
const std::string kAwkwardInPath = "a%2Fb%3Fc&d=e%25f+g%20h%23%E2%82%AC";
// Differs from the path form in three characters: "&" becomes %26, "=" becomes %3D and "+" becomes
// %2B. The "%" of "%f" is itself encoded to %25 in both, so text that looks like an escape is not
// taken for one.
const std::string kAwkwardInQuery = "a%2Fb%3Fc%26d%3De%25f%2Bg%20h%23%E2%82%AC";

// One call on the client and the single request it must produce.
struct TargetCase {
  const char* name;
  std::function<void(HTTPClient&)> call;
  std::string method;
  std::string target;
};

class RequestShapeTest : public EndpointFixture {};

// Sets no routes, because the request is what counts here; whatever the server answers goes to a
// completion that ignores it.
TEST_F(RequestShapeTest, RawTargetsCarryEachValueEncodedOnce) {
  // Takes any number and type of arguments, so one lambda fits the completions of all these
  // endpoints.
  const auto none = [](auto&&...) {};
  // Campaign and native targets open with placementId, connectionType and numOfCampaigns, in that
  // order. Each cached id then gets a pair of its own in the given order, with duplicates kept,
  // and an empty list adds no pair. Counts are passed on unchecked, so 0 and -3 appear as they
  // are.
  const TargetCase cases[] = {
      {"CampaignsPlain", [&](HTTPClient& c) { c.getCampaigns("p", 1, {"a", "b"}, none); }, "GET",
       "/api/campaigns?placementId=p&connectionType=WIFI&numOfCampaigns=1&cachedCampaignIds=a&cachedCampaignIds=b"},
      {"CampaignsNoCachedIDs", [&](HTTPClient& c) { c.getCampaigns("p", 0, {}, none); }, "GET",
       "/api/campaigns?placementId=p&connectionType=WIFI&numOfCampaigns=0"},
      {"CampaignsAwkwardValuesAndRepeatedID",
       [&](HTTPClient& c) { c.getCampaigns(kAwkward, -3, {kAwkward, "x", kAwkward}, none); }, "GET",
       "/api/campaigns?placementId=" + kAwkwardInQuery + "&connectionType=WIFI&numOfCampaigns=-3&cachedCampaignIds=" +
           kAwkwardInQuery + "&cachedCampaignIds=x&cachedCampaignIds=" + kAwkwardInQuery},
      {"NativeAdsPlain", [&](HTTPClient& c) { c.getNativeAds("p", {{"creativeType", "both"}}, 2, {}, none); }, "GET",
       "/api/sdk/native?placementId=p&connectionType=WIFI&numOfCampaigns=2&creativeType=both"},
      {"NativeAdsIDsThenParametersInKeyOrder",
       [&](HTTPClient& c) {
         // Given as "z", the awkward key and "creativeType", the parameters come out sorted by the
         // raw key: "a/b..." before "creativeType" before "z". They follow the cached ids, and the
         // key is encoded just as its value is.
         c.getNativeAds(kAwkward, {{"z", "1"}, {kAwkward, kAwkward}, {"creativeType", "video"}}, 5, {"n1", kAwkward},
                        none);
       },
       "GET",
       "/api/sdk/native?placementId=" + kAwkwardInQuery +
           "&connectionType=WIFI&numOfCampaigns=5&cachedCampaignIds=n1&cachedCampaignIds=" + kAwkwardInQuery + "&" +
           kAwkwardInQuery + "=" + kAwkwardInQuery + "&creativeType=video&z=1"},
      {"NativeAdsNoParameters", [&](HTTPClient& c) { c.getNativeAds("p", {}, 1, {}, none); }, "GET",
       "/api/sdk/native?placementId=p&connectionType=WIFI&numOfCampaigns=1"},
      {"CanView", [&](HTTPClient& c) { c.canView(kAwkward, none); }, "GET", "/api/canView/" + kAwkwardInPath},
      {"CanReward", [&](HTTPClient& c) { c.canReward(kAwkward, none); }, "GET", "/api/canReward/" + kAwkwardInPath},
      {"CanViewEmptyPlacement", [&](HTTPClient& c) { c.canView("", none); }, "GET", "/api/canView/"},
      {"Offer", [&](HTTPClient& c) { c.getRewardableOffer(kAwkward, none); }, "GET", "/api/offers/" + kAwkwardInPath},
      {"PopupTemplate", [&](HTTPClient& c) { c.getRewardablePopup(none); }, "GET", "/api/rewardedPopup"},
      {"Impression", [&](HTTPClient& c) { c.reportImpression(kAwkward); }, "POST",
       "/api/impressions/" + kAwkwardInPath},
      {"ImpressionEmptyID", [&](HTTPClient& c) { c.reportImpression(""); }, "POST", "/api/impressions/"},
      {"VideoStarted", [&](HTTPClient& c) { c.reportVideoStarted(kAwkward); }, "POST",
       "/api/impressions/" + kAwkwardInPath + "/started"},
      {"VideoStartedEmptyID", [&](HTTPClient& c) { c.reportVideoStarted(""); }, "POST", "/api/impressions//started"},
      {"Finished", [&](HTTPClient& c) { c.reportFinished("imp.1"); }, "POST", "/api/impressions/imp.1/finished"},
      {"FinishedEmptyID", [&](HTTPClient& c) { c.reportFinished(""); }, "POST", "/api/impressions//finished"},
      {"ClickNoParameters", [&](HTTPClient& c) { c.reportClick("i", std::nullopt); }, "POST",
       "/api/impressions/i/click?"},
      {"ClickEmptyParameters", [&](HTTPClient& c) { c.reportClick("i", HTTPClient::QueryParameters{}); }, "POST",
       "/api/impressions/i/click?"},
      {"ClickOneParameter", [&](HTTPClient& c) { c.reportClick("i", HTTPClient::QueryParameters{{"k", "v"}}); },
       "POST", "/api/impressions/i/click?k=v&"},
      {"ClickAwkward",
       [&](HTTPClient& c) {
         // The awkward key sorts before "clickId", and its empty value still leaves "key=". Unlike
         // the GET queries, where "&" stands between pairs, a click puts "&" after each pair.
         c.reportClick(kAwkward, HTTPClient::QueryParameters{{"clickId", "a b&c"}, {kAwkward, ""}});
       },
       "POST", "/api/impressions/" + kAwkwardInPath + "/click?" + kAwkwardInQuery + "=&clickId=a%20b%26c&"},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Together with waitHandled() below this keeps the cases apart: the list starts empty and the
    // call is done before the next one begins, so exactly one request belongs to this case.
    server.clearRequests();
    c.call(*client);
    waitHandled();
    const auto requests = endpointRequests();
    // Fatal, since the checks below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].target, c.target);
  }
}

TEST_F(RequestShapeTest, TheVideoDownloadSendsTheURLTextAsGiven) {
  // Already-encoded escapes, dot segments and a query stay exactly as the server wrote them.
  const std::string target = "/files/a%20b/./c/../v%2Fx.mp4?sig=a%2Bb&e=1";
  // The route is the path as it is sent, with its escapes and dot segments, but without the query.
  server.on("GET", "/files/a%20b/./c/../v%2Fx.mp4", Answer::bytes("video"));
  testsupport::TestFuture<std::optional<std::string>, HTTPClient::ErrorPtr> done;
  client->downloadFile(server.url(target), testsupport::makeTempDir("downloads"), done.callback());
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(done.get<1>(), nullptr);
  const auto requests = endpointRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // A second encoding would turn %20 into %2520, and a normalised path would lose "/./c/../". A
  // signature computed over the URL text would no longer match after either change.
  EXPECT_EQ(requests[0].target, target);
}

// The client exists before the first override is set and is used for all four cases, so a value
// kept from its construction would fail here.
TEST_F(RequestShapeTest, TheConnectionTypeIsTheOneAtTheCall) {
  using Status = platform::Reachability::NetworkStatus;
  struct Case {
    Status status;
    // Tells the kinds of cellular connection apart: with LTE the client sends "4G", and with no
    // radio technology known it sends "Cellular".
    std::optional<std::string> radio;
    const char* sent;
  };
  const Case cases[] = {
      {Status::ReachableViaWiFi, std::nullopt, "WIFI"},
      {Status::NotReachable, std::nullopt, "None"},
      {Status::ReachableViaWWAN, std::string(platform::CTRadioAccessTechnologyLTE), "4G"},
      {Status::ReachableViaWWAN, std::nullopt, "Cellular"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    platform::Reachability::setStatusOverride(c.status);
    // Both overrides must be in place before the calls, since the type is read while the call is
    // made.
    platform::Telephony::setRadioAccessTechnology(c.radio);
    server.clearRequests();
    client->getCampaigns("p", 1, {}, [](auto&&...) {});
    client->getNativeAds("p", {}, 1, {}, [](auto&&...) {});
    waitHandled();
    const auto requests = endpointRequests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
      // The search includes the neighbours on both sides, so the value must match in full. Each of
      // the two requests is checked the same way, so their order does not matter.
      EXPECT_NE(request.target.find(std::string("&connectionType=") + c.sent + "&numOfCampaigns=1"),
                std::string::npos)
          << request.target;
    }
  }
}

// Header fields byte for byte, in the order they went out, from a bare TLS listener.
class HeaderTest : public EndpointFixture {
 protected:
  // The kit's own fields among the request's header lines, in order.
  std::vector<std::string> kitHeaderLines(const std::string& raw) {
    // Lines such as Host or Content-Length are left out because they are not the kit's own, and
    // the remaining lines keep their order.
    std::vector<std::string> kit;
    for (const std::string& line : testsupport::RawTLSServer::headerLines(raw)) {
      const std::string name = line.substr(0, line.find(':'));
      // The lower-case copy is for the comparison alone; the original line is returned, so the
      // spelling of a field's name is checked as well.
      std::string lower = name;
      // The parameter is unsigned char because std::tolower is undefined for negative values,
      // which a plain char can hold.
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // No case expects a cookie. It is listed so that a Cookie line, if one were sent, would show
      // up and fail the comparison.
      if (lower == "content-type" || lower == "user-agent" || lower == "authorization" || lower == "cookie") {
        kit.push_back(line);
      }
    }
    return kit;
  }

  testsupport::RawTLSServer raw;
};

// The lists are compared whole, so a header too many, one too few or a swapped pair fails. The
// offer sends User-Agent before Content-Type, campaigns and native ads the other way round, and
// canView and canReward send the token alone.
TEST_F(HeaderTest, EachEndpointSendsExactlyItsHeadersInItsOrder) {
  const std::string contentType = "Content-Type: application/json";
  const std::string userAgent = std::string("User-Agent: ") + kModel;
  const std::string bearer = std::string("Authorization: Bearer ") + kToken;
  struct Case {
    const char* name;
    std::function<void(HTTPClient&)> call;
    std::string requestLine;
    std::vector<std::string> headers;
  };
  const auto none = [](auto&&...) {};
  const Case cases[] = {
      {"Campaigns", [&](HTTPClient& c) { c.getCampaigns("p", 1, {}, none); },
       "GET /api/campaigns?placementId=p&connectionType=WIFI&numOfCampaigns=1 HTTP/1.1",
       {contentType, userAgent, bearer}},
      {"NativeAds", [&](HTTPClient& c) { c.getNativeAds("p", {}, 1, {}, none); },
       "GET /api/sdk/native?placementId=p&connectionType=WIFI&numOfCampaigns=1 HTTP/1.1",
       {contentType, userAgent, bearer}},
      {"CanView", [&](HTTPClient& c) { c.canView("p", none); }, "GET /api/canView/p HTTP/1.1", {bearer}},
      {"CanReward", [&](HTTPClient& c) { c.canReward("p", none); }, "GET /api/canReward/p HTTP/1.1", {bearer}},
      {"Offer", [&](HTTPClient& c) { c.getRewardableOffer("p", none); }, "GET /api/offers/p HTTP/1.1",
       {userAgent, contentType, bearer}},
      {"PopupTemplate", [&](HTTPClient& c) { c.getRewardablePopup(none); }, "GET /api/rewardedPopup HTTP/1.1",
       {contentType, bearer}},
      {"Impression", [&](HTTPClient& c) { c.reportImpression("i"); }, "POST /api/impressions/i HTTP/1.1",
       {contentType, bearer}},
      {"ClickWithCompletion", [&](HTTPClient& c) { c.reportClick("i", std::nullopt, none); },
       "POST /api/impressions/i/click? HTTP/1.1", {contentType, bearer}},
      {"Download",
       [&](HTTPClient& c) { c.downloadFile(raw.url("/files/v.mp4"), testsupport::makeTempDir("dl"), none); },
       "GET /files/v.mp4 HTTP/1.1", {}},
  };
  // Built on the raw listener's address, because the fixture's own client talks to the other
  // server.
  auto subject = makeClient(raw.url(""));
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(*subject);
    // The listener's count runs over the whole test, so the wait is for the running total. Cases
    // go one at a time, which makes the last request the one just sent.
    ASSERT_TRUE(raw.waitForRequests(++seen));
    const std::string request = raw.requests().back();
    EXPECT_EQ(request.substr(0, request.find("\r\n")), c.requestLine);
    EXPECT_EQ(kitHeaderLines(request), c.headers);
    // rfind() with position 0 can match just at the start, so this is a prefix test.
    if (c.requestLine.rfind("POST", 0) == 0) {
      // A POST without a body.
      EXPECT_NE(request.find("\r\nContent-Length: 0\r\n"), std::string::npos);
      // The 4 skips the blank line "\r\n\r\n" that ends the headers; what follows would be the
      // body.
      EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "");
    }
  }
  // The download goes out without the token also while one is set.
  waitHandled();
}

// An empty token is still a token: the request goes out, with the space after "Bearer" kept. A
// client given std::nullopt instead makes no request.
TEST_F(HeaderTest, AnEmptyTokenIsSentAsBearerAndNothingElse) {
  auto subject = makeClient(raw.url(""), true, std::string());
  subject->canView("p", [](bool, HTTPClient::ErrorPtr) {});
  ASSERT_TRUE(raw.waitForRequests(1));
  EXPECT_EQ(kitHeaderLines(raw.requests()[0]), std::vector<std::string>{"Authorization: Bearer "});
  waitHandled();
}

}  // namespace
}  // namespace velantrix::endpoints_test

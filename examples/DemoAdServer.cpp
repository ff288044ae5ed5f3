// A local demo ad server for the example host: the kit's HTTPS server core on 127.0.0.1 with
// a CA of its own, made at start. It switches test mode on and serves placements, two video
// campaigns with end cards, a playable bundle, native ads, an offer, the popup template, the
// offer wall's page (for a host that points its offer-wall host here) and the yes/no answers,
// and takes every report. Creatives (MP4 videos, images, the zip) are made by the program itself.
//
//   velantrix_demo_server [--video-seconds S] [--max-seconds N] [--no-offer] [--other]
//
// --no-offer answers the rewardable popup's offer request with an error, so that show fails
// (the demo's check that a failed show fails the run).
// --other serves as some other ad server would: other placement ids in another order, test
// mode off, another popup template, and pages whose links differ (a close link before the click
// link, a playable with no link at all), so a host that assumes the demo's own names fails.
//
// Once listening it prints one line:
//   DEMO_SERVER_READY base=https://127.0.0.1:<port> ca=<path of its CA certificate>
// then one line per request it receives, and runs until it is told to stop (SIGINT, SIGTERM)
// or, as a safety net, for at most N seconds (default 600).
#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/MP4Files.h"
#include "support/TestCertificates.h"
#include "support/TestServer.h"
#include "support/ZipTestArchives.h"

namespace {

using nlohmann::json;
using testsupport::Answer;
using testsupport::RecordedRequest;
using testsupport::TestServer;

// Taken by main and by the request handlers, which print while main sits in its waiting loop, so
// two lines can't mix.
std::mutex outputMutex;

// The lock spans both the text and its newline. std::endl also flushes, so a program reading this
// output through a pipe gets each line as soon as it is written.
void say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::cout << line << std::endl;
}

// A 1 x 1 PNG image.
std::string pngBytes() {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
      0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0,
      0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
      0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  // The length is passed because the data holds zero bytes; built from the pointer alone, the
  // string would end at the first of them.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Returns the value of the first item named key, or an empty string when the query or the key is
// absent, so a caller can't tell a missing key from an empty value. The value is handed over as it
// stands, with no percent-decoding here. For "a=1&placementId=rewarded" and "placementId" the
// result is "rewarded".
std::string queryValue(const std::optional<std::string>& query, const std::string& key) {
  if (!query) return "";
  std::stringstream items(*query);
  std::string item;
  while (std::getline(items, item, '&')) {
    // rfind with position 0 matches only at the start of the item. The "=" belongs to the match,
    // so "placementId" doesn't pick up "placementIdOld=x".
    if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
  }
  return "";
}

// What differs between the demo's own server and the other one.
struct Flavour {
  bool testMode = true;
  std::string interstitial = "interstitial", rewarded = "rewarded", playable = "playable";
  std::string native = "native", popup = "popup", offerWall = "offerwall";
  std::int64_t reward = 25;
  std::string endCardLinks = "<a href=\"reportclick://\">Install</a> <a href=\"closead://\">Close</a>";
  std::string playableLinks = "<a href=\"reportclick://\">Play now</a>";
  std::string popupTemplate =
      "<!DOCTYPE html><html><body><h1>{{title}}</h1><p>Earn {{reward}} coins (x{{ratio}})</p>"
      "<a href=\"click://\">Go</a> <a href=\"closead://\">Close</a></body></html>";
  std::string wallLinks =
      "<a href=\"click://https://offers.demo.invalid/offer/42?from=wall\">Offer 42</a> <a href=\"closead://\">Close</a>";
  std::string nativeName = "Demo Puzzle", nativeDeveloper = "Demo Studio", nativeCTA = "Install";

  static Flavour other() {
    Flavour f;
    f.testMode = false;
    f.interstitial = "level-end";
    f.rewarded = "bonus-coins";
    f.playable = "arcade";
    f.native = "feed";
    f.popup = "daily-gift";
    f.offerWall = "rewards";
    f.reward = 10;
    f.endCardLinks = "<a href=\"closead://\">No thanks</a> <a class=\"cta\" href=\"reportclick://install?from=card\">Get it</a>";
    f.playableLinks = "";  // the game's script would call the bridge; the screen's close button is left
    f.popupTemplate =
        "<!DOCTYPE html><html><body><div class=\"gift\">{{title}}: {{reward}} gems</div>"
        "<a href=\"closead://\">Later</a> <a href=\"click://claim?gift=daily\">Claim</a></body></html>";
    f.wallLinks = "<a href='closead://'>Back</a> <a href='click://https://rewards.other.invalid/claim?offer=7'>Claim</a>";
    f.nativeName = "Other Racer";
    f.nativeDeveloper = "Other Games";
    f.nativeCTA = "Play";
    return f;
  }
};

class DemoAdServer {
 public:
  DemoAdServer(double videoSeconds, bool offers, Flavour flavour)
      : videoSeconds_(videoSeconds), offers_(offers), f_(std::move(flavour)) {}

  // Returns false when the server has no port, before anything is registered. base_ and
  // workFolder_ must be set before the two calls that follow: the end card and the fixed answers
  // have the base URL written into them at registration, and the zip is written into the folder.
  // workFolder has to exist already.
  bool start(const std::string& workFolder) {
    if (!server_.port()) return false;
    base_ = server_.baseURL();
    workFolder_ = workFolder;
    hostCreatives();
    routeAPI();
    return true;
  }

  const std::string& baseURL() const { return base_; }

 private:
  // Every request is printed, then answered.
  void route(const std::string& method, const std::string& path, testsupport::Responder responder) {
    // The responder is captured by value, since the handler is called long after route() has
    // returned. The line is printed before the responder runs, so a request shows up even if
    // answering it goes wrong.
    server_.on(method, path, [responder](const RecordedRequest& request) {
      say("demo-server: " + request.method + " " + request.target);
      return responder(request);
    });
  }
  // For answers that are the same each time: the Answer is built once, at registration, and each
  // request gets a copy.
  void routeFixed(const std::string& method, const std::string& path, Answer answer) {
    route(method, path, [answer](const RecordedRequest&) { return answer; });
  }
  // The bytes are kept in memory with the route, so no request reads the disk.
  void hostFile(const std::string& path, std::string bytes, const std::string& contentType) {
    routeFixed("GET", path, Answer::bytes(std::move(bytes), contentType));
  }

  void hostCreatives() {
    testsupport::MP4Shape landscape;
    landscape.durationSeconds = videoSeconds_;
    landscape.width = 1280;
    landscape.height = 720;
    hostFile("/creatives/interstitial.mp4", testsupport::mp4Bytes(landscape), "video/mp4");
    testsupport::MP4Shape portrait = landscape;
    portrait.width = 720;
    portrait.height = 1280;
    hostFile("/creatives/rewarded.mp4", testsupport::mp4Bytes(portrait), "video/mp4");
    testsupport::MP4Shape square = landscape;
    square.width = square.height = 640;
    hostFile("/native/video.mp4", testsupport::mp4Bytes(square), "video/mp4");

    // The end card: a page one folder below /static that names its assets by absolute URL.
    const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
        "<link rel=\"stylesheet\" href=\"" + base_ + "/static/css/endcard.css\">"
        "<script src=\"" + base_ + "/static/js/endcard.js\"></script></head><body>"
        "<img id=\"logo\" src=\"" + base_ + "/static/img/logo.png\">"
        "<img id=\"custom\" src=\"{{customImage}}\">" + f_.endCardLinks + "</body></html>";
    hostFile("/static/ec/index.html", page, "text/html");
    hostFile("/static/css/endcard.css", "body{background:#123;color:#fff}", "text/css");
    hostFile("/static/js/endcard.js", "window.endCardLoaded = true;", "application/javascript");
    hostFile("/static/img/logo.png", pngBytes(), "image/png");
    hostFile("/static/img/custom.png", pngBytes(), "image/png");

    // The playable: a zipped bundle of scripts, styles and images under the campaign's base URL.
    const std::string zipPath = workFolder_ + "/playable.zip";
    testsupport::writeZip(zipPath, {testsupport::zipEntry("game.js", "window.gameLoaded = true;"),
                                    testsupport::zipEntry("css/game.css", "canvas{width:100%}"),
                                    testsupport::zipEntry("img/sprite.png", pngBytes())});
    std::ifstream zip(zipPath, std::ios::binary);
    std::stringstream zipBytes;
    zipBytes << zip.rdbuf();
    hostFile("/playables/demo/bundle.zip", zipBytes.str(), "application/zip");

    hostFile("/native/icon.png", pngBytes(), "image/png");
    hostFile("/native/image.png", pngBytes(), "image/png");

    // The offer wall's page, for a host whose offer-wall host is this server.
    hostFile("/ioswidget/", "<!DOCTYPE html><html><body><h1>Offers</h1>" + f_.wallLinks + "</body></html>", "text/html");
  }

  json videoCampaign(const std::string& placement, bool rewarded) const {
    const std::string name = rewarded ? "rewarded" : "interstitial";
    return {{"campaignId", "demo-" + name},
            {"impressionId", "imp-" + placement},
            {"type", "video"},
            {"adUnitType", rewarded ? "rewarded_video" : "video_interstitial"},
            {"rewardMethod", rewarded ? "client" : "server"},
            {"rewardAmount", rewarded ? f_.reward : 0},
            {"videoUrl", base_ + "/creatives/" + name + ".mp4"},
            {"endUrl", json::array({base_ + "/static/ec/index.html"})},
            {"endAssets", json::array({json::array({base_ + "/static/css/endcard.css",
                                                    base_ + "/static/js/endcard.js",
                                                    base_ + "/static/img/logo.png"})})},
            {"customImage", base_ + "/static/img/custom.png"},
            {"preparedTrackingUrl", base_ + "/track/click?placement=" + placement},
            {"trackingUrl", base_ + "/track/click?placement=" + placement},
            {"storeAppId", "1234567890"},
            {"hash", "hash-" + name}};
  }

  json playableCampaign() const {
    return {{"campaignId", "demo-playable"},
            {"impressionId", "imp-" + f_.playable},
            {"type", "playable"},
            {"adUnitType", "video_interstitial"},
            {"orientation", "landscape"},
            {"zippedUrl", base_ + "/playables/demo/bundle.zip"},
            {"baseUrl", base_ + "/playables/demo/"},
            {"tag", "<link rel=\"stylesheet\" href=\"css/game.css\"><script src=\"game.js\"></script>"
                    "<img src=\"img/sprite.png\">" + f_.playableLinks},
            {"preparedTrackingUrl", base_ + "/track/click?placement=" + f_.playable},
            {"storeAppId", "1234567890"},
            {"hash", "hash-playable"}};
  }

  void routeAPI() {
    // The other server names its placements in another order, a native one among the videos.
    const json interstitial = {{"id", f_.interstitial}, {"type", "video_interstitial"}};
    const json rewarded = {{"id", f_.rewarded}, {"type", "rewarded_video"}};
    const json playable = {{"id", f_.playable}, {"type", "video_interstitial"}};
    const json native = {{"id", f_.native}, {"type", "native"}};
    const json placements =
        f_.testMode ? json::array({interstitial, rewarded, playable, native}) : json::array({interstitial, native, playable, rewarded});
    placements_ = placements;
    placements_.push_back({{"id", f_.popup}, {"type", "rewarded_popup"}});
    placements_.push_back({{"id", f_.offerWall}, {"type", "offerwall"}});
    routeFixed("POST", "/api/init",
               Answer::json(json{{"status", "success"}, {"token", "demo-session"}, {"isTest", f_.testMode},
                                 {"placements", placements_}}
                                .dump()));
    route("GET", "/api/campaigns", [this](const RecordedRequest& request) {
      const std::string placement = queryValue(request.query, "placementId");
      json data = json::array();
      if (placement == f_.interstitial) data.push_back(videoCampaign(placement, false));
      if (placement == f_.rewarded) data.push_back(videoCampaign(placement, true));
      if (placement == f_.playable) data.push_back(playableCampaign());
      return Answer::json(json{{"status", "success"}, {"data", data}}.dump());
    });
    route("GET", "/api/sdk/native", [this](const RecordedRequest&) {
      json ad = {{"impressionId", "imp-" + f_.native},
                 {"trackingUrl", base_ + "/track/native"},
                 {"cta", f_.nativeCTA},
                 {"info", {{"adId", "native-1"},
                           {"appName", f_.nativeName},
                           {"appId", "1234567890"},
                           {"appDeveloper", f_.nativeDeveloper},
                           {"appDescription", "A calm puzzle game."},
                           {"appIcon", base_ + "/native/icon.png"},
                           {"rating", 4.5},
                           {"reviews", 1200}}},
                 {"assets", json::array({{{"type", "image"}, {"url", base_ + "/native/image.png"}},
                                         {{"type", "video"}, {"url", base_ + "/native/video.mp4"}}})},
                 {"privacyPolicy", {{"url", base_ + "/privacy"}, {"image", base_ + "/native/icon.png"}}}};
      return Answer::json(json{{"status", "success"}, {"result", json::array({ad})}}.dump());
    });
    const json offer = {{"status", "success"},
                        {"impressionId", "imp-" + f_.popup},
                        {"trackingUrl", base_ + "/track/offer"},
                        {"offer", {{"title", "Spin the wheel"}, {"reward", 50}, {"ratio", 1.5}}}};
    const json noOffer = {{"status", "error"}, {"error", "No offer at the moment."}};
    routeFixed("GET", "/api/offers/" + f_.popup, Answer::json((offers_ ? offer : noOffer).dump()));
    routeFixed("GET", "/api/rewardedPopup", Answer::html(f_.popupTemplate));
    const json ok = {{"status", "success"}};
    for (const auto& placement : placements_) {
      const std::string id = placement["id"];
      routeFixed("GET", "/api/canView/" + id, Answer::text("true"));
      routeFixed("GET", "/api/canReward/" + id, Answer::text("true"));
      if (placement["type"] == "offerwall") continue;
      const std::string path = "/api/impressions/imp-" + id;
      for (const char* suffix : {"", "/started", "/finished", "/click"}) routeFixed("POST", path + suffix, Answer::json(ok.dump()));
    }
    routeFixed("POST", "/api/logError", Answer::json(ok.dump()));
    routeFixed("GET", "/track/click", Answer::html("<html>thanks</html>"));
  }

  double videoSeconds_;
  bool offers_;
  Flavour f_;
  json placements_;
  TestServer server_;
  // Empty until start() has run.
  std::string base_;
  std::string workFolder_;
};

// A signal handler may do very little, so it only sets this flag, of the type the standard
// provides for that; the loop in main does the rest.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
  double videoSeconds = 3.0;
  double maxSeconds = 600.0;
  bool offers = true;
  Flavour flavour;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--video-seconds" && i + 1 < argc) {
      videoSeconds = std::atof(argv[++i]);
    } else if (arg == "--max-seconds" && i + 1 < argc) {
      maxSeconds = std::atof(argv[++i]);
    } else if (arg == "--no-offer") {
      offers = false;
    } else if (arg == "--other") {
      flavour = Flavour::other();
    } else {
      std::cerr << "usage: velantrix_demo_server [--video-seconds S] [--max-seconds N] [--no-offer] [--other]\n";
      return 2;
    }
  }
  if (!(videoSeconds > 0)) videoSeconds = 3.0;

  std::error_code ec;
  std::string folder = std::filesystem::temp_directory_path(ec).string() + "/velantrix-demo-server-XXXXXX";
  if (ec || !mkdtemp(folder.data())) {
    std::cerr << "demo-server: cannot make a work folder\n";
    return 1;
  }
  testsupport::setCertificateFolder(folder + "/certs");
  const std::string caPath = testsupport::testCertificates().caPath;

  int rc = 0;
  {
    DemoAdServer server(videoSeconds, offers, flavour);
    if (!server.start(folder)) {
      std::cerr << "demo-server: cannot start\n";
      rc = 1;
    } else {
      say("DEMO_SERVER_READY base=" + server.baseURL() + " ca=" + caPath);
      std::signal(SIGINT, onSignal);
      std::signal(SIGTERM, onSignal);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(maxSeconds);
      while (!stopRequested && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      say("demo-server: stopping");
    }
  }
  std::filesystem::remove_all(folder, ec);
  return rc;
}

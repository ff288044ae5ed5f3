#pragma once
// Creatives for precaching tests and benchmarks: small valid PNG images, an end card whose page
// names its assets by absolute URL under /static/ (the layout the end-card rewrite is made
// for), and a playable bundle whose markup names its files relative to the bundle.
//
// Every page carries a check that runs on the load event: each image must have a natural
// width, each script must have set its global and each style sheet must have styled its probe
// element. The document title becomes "all loaded" or "missing: " + what did not load.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace testsupport {

// A PNG of one colour; distinct sizes make distinct files.
inline std::string pngImage(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
  };
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (std::uint32_t x = 0; x < width; ++x) raw += std::string("\x20\x80\xE0", 3);
  }
  std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  packed.resize(packedSize);
  std::string header = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

// The load check, as an inline script for the end of a page's body.
inline std::string loadCheckScript() {
  return "<script>\n"
         "window.addEventListener('load', function () {\n"
         "  var missing = [];\n"
         "  Array.prototype.forEach.call(document.images, function (img) {\n"
         "    if (!img.complete || img.naturalWidth === 0) missing.push(img.getAttribute('src'));\n"
         "  });\n"
         "  Array.prototype.forEach.call(document.querySelectorAll('script[data-global]'), function (s) {\n"
         "    if (!window[s.getAttribute('data-global')]) missing.push(s.getAttribute('src'));\n"
         "  });\n"
         "  Array.prototype.forEach.call(document.querySelectorAll('link[data-probe]'), function (l) {\n"
         "    var probe = document.getElementById(l.getAttribute('data-probe'));\n"
         "    if (!probe || getComputedStyle(probe).visibility !== 'hidden') missing.push(l.getAttribute('href'));\n"
         "  });\n"
         "  document.title = missing.length === 0 ? 'all loaded' : 'missing: ' + missing.join(' ');\n"
         "});\n"
         "</script>\n";
}

struct HostedFile {
  std::string path;  // remote path, from "/"
  std::string bytes;
  std::string contentType;
};

// Assets of a page: images, scripts and style sheets, spread over `count` files, with the tags
// that load them. `prefix` goes before each asset's path in the tags ("https://h:1" for the
// absolute URLs of an end card, "" for a bundle's relative names); `folder` is their remote
// folder ("/static" or "" inside a bundle).
struct PageAssets {
  std::vector<HostedFile> files;
  std::string tags;
};
inline PageAssets pageAssets(std::size_t count, const std::string& prefix, const std::string& folder,
                             const std::string& name = "asset") {
  PageAssets assets;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 3) {
      case 0: {
        const std::string path = folder + "/img/" + name + n + ".png";
        assets.files.push_back({path, pngImage(static_cast<std::uint32_t>(2 + i), 3), "image/png"});
        assets.tags += "<img src=\"" + prefix + path + "\">\n";
        break;
      }
      case 1: {
        const std::string path = folder + "/js/" + name + n + ".js";
        const std::string global = name + "Script" + n;
        assets.files.push_back({path, "window." + global + " = true;\n", "application/javascript"});
        assets.tags += "<script src=\"" + prefix + path + "\" data-global=\"" + global + "\"></script>\n";
        break;
      }
      default: {
        const std::string path = folder + "/css/" + name + n + ".css";
        const std::string probe = name + "-probe-" + n;
        assets.files.push_back({path, "#" + probe + " { visibility: hidden; }\n", "text/css"});
        assets.tags += "<link rel=\"stylesheet\" href=\"" + prefix + path + "\" data-probe=\"" + probe + "\">\n";
        assets.tags += "<div id=\"" + probe + "\">probe</div>\n";
        break;
      }
    }
  }
  return assets;
}

// An end card at /static/ec/index.html with `count` assets under /static/ and the custom image
// (/static/img/custom.png) placed through "{{customImage}}".
struct EndCard {
  std::string pagePath = "/static/ec/index.html";
  std::string customImagePath = "/static/img/custom.png";
  std::vector<HostedFile> assets;  // not the custom image
  std::string page;
};
inline EndCard endCard(const std::string& origin, std::size_t count) {
  EndCard card;
  PageAssets assets = pageAssets(count, origin, "/static");
  card.assets = std::move(assets.files);
  card.page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>end card</title></head><body>\n" +
              assets.tags + "<img src=\"{{customImage}}\">\n" + loadCheckScript() + "</body></html>\n";
  return card;
}

// Serves the end card's page, its custom image and its assets; the assets' URLs, in order.
template <class Server>
std::vector<std::string> hostEndCard(Server& server, const std::string& origin, const EndCard& card,
                                     const std::string& customImage) {
  server.host(card.pagePath, card.page, "text/html");
  server.host(card.customImagePath, customImage, "image/png");
  std::vector<std::string> urls;
  for (const auto& asset : card.assets) {
    server.host(asset.path, asset.bytes, asset.contentType);
    urls.push_back(origin + asset.path);
  }
  return urls;
}

// A playable bundle: `count` files (names relative to the bundle) and the markup tag that loads
// them from beside "index.html".
struct PlayableBundle {
  std::vector<HostedFile> files;
  std::string tag;
};
inline PlayableBundle playableBundle(std::size_t count) {
  PlayableBundle bundle;
  PageAssets assets = pageAssets(count, "", "", "playable");
  for (HostedFile& file : assets.files) file.path = file.path.substr(1);  // "img/playable0.png"
  bundle.files = std::move(assets.files);
  std::string tags = assets.tags;
  for (std::size_t at = 0; (at = tags.find("\"/", at)) != std::string::npos;) tags.erase(at + 1, 1);
  bundle.tag = "<div id=\"game\">play</div>\n" + tags + loadCheckScript();
  return bundle;
}

}  // namespace testsupport

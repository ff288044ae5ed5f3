#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Middleware/EndCardRewriter.h"
#include "platform/foundation/URL.h"

namespace velantrix {
namespace {

// The rewrite written the plain way, independent of the kit's code: one replace-all after the
// other, each taking non-overlapping occurrences from the start.
std::string replaceEvery(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string out;
  std::size_t copied = 0;
  for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, copied)) {
    out += text.substr(copied, hit - copied) + to;
    copied = hit + from.size();
  }
  return out + text.substr(copied);
}

std::string sequentialRewrite(const std::string& page, const std::vector<std::string>& assets,
                              const std::string& customImage) {
  std::string text = replaceEvery(page, "{{customImage}}", customImage);
  for (const std::string& asset : assets) {
    if (auto url = platform::URL::parse(asset)) text = replaceEvery(text, asset, "." + url->path());
  }
  return replaceEvery(text, "./static", "..");
}

// One end card as the server lays it out: the page sits at /static/ec/index.html and names its
// assets under /static/ by absolute URL.
TEST(EndCardRewriterTest, GoldenPage) {
  const std::string page =
      "<html><head>\n"
      "<link rel=\"stylesheet\" href=\"https://cdn.test/static/css/main.css?v=3\">\n"
      "<script src=\"https://cdn.test/static/js/app.js\"></script>\n"
      "<style>.bg{background:url('https://cdn.test/static/img/bg%20dark.png')}</style>\n"
      "</head><body>\n"
      "<img src=\"{{customImage}}\"><img src=\"https://cdn.test/static/img/a.png\">\n"
      "<img src=\"https://cdn.test/static/img/a.png\"><a href=\"./static/extra/more.html\">x</a>\n"
      "<img src=\"https://other.test/logo.png\">\n"
      "</body></html>\n";
  const std::vector<std::string> assets = {
      "https://cdn.test/static/css/main.css?v=3",
      "https://cdn.test/static/js/app.js",
      "https://cdn.test/static/img/bg%20dark.png",
      "https://cdn.test/static/img/a.png",
      "not a url",
      "",
      "https://cdn.test/static/img/custom.jpg",  // the custom image
      "https://cdn.test/static/ec/index.html",   // the page itself
  };
  const std::string expected =
      "<html><head>\n"
      "<link rel=\"stylesheet\" href=\"../css/main.css\">\n"
      "<script src=\"../js/app.js\"></script>\n"
      "<style>.bg{background:url('../img/bg dark.png')}</style>\n"
      "</head><body>\n"
      "<img src=\"../img/custom.jpg\"><img src=\"../img/a.png\">\n"
      "<img src=\"../img/a.png\"><a href=\"../extra/more.html\">x</a>\n"
      "<img src=\"https://other.test/logo.png\">\n"
      "</body></html>\n";
  EXPECT_EQ(EndCardRewriter::rewrite(page, assets, "https://cdn.test/static/img/custom.jpg"), expected);
  EXPECT_EQ(EndCardRewriter::rewriteByPasses(page, assets, "https://cdn.test/static/img/custom.jpg"), expected);
}

TEST(EndCardRewriterTest, ReplaceAllTakesNonOverlappingOccurrencesFromTheStart) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  const Case cases[] = {
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},
      {"x", "", "y", "x"},
      {"", "a", "b", ""},
      {"../static/a", "./static", "..", ".../a"},  // a page already using ../static is changed too
      {"abc", "abc", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EndCardRewriter::replaceAll(c.text, c.from, c.to), c.expected) << c.text;
}

TEST(EndCardRewriterTest, APageWithoutPlaceholderOrAssetsOnlyLosesItsStaticPrefix) {
  const std::string page = "<img src=\"./static/img/a.png\"><p>static ./stat</p>";
  EXPECT_EQ(EndCardRewriter::rewrite(page, {}, ""), "<img src=\"../img/a.png\"><p>static ./stat</p>");
}

// Texts that interact (one inside another, touching, or formed by a replacement) must give the
// passes' result exactly, whichever road the rewrite takes.
TEST(EndCardRewriterTest, InteractingAssetsGiveThePassesResult) {
  struct Case {
    std::string page;
    std::vector<std::string> assets;
    std::string customImage;
  };
  const std::vector<Case> cases = {
      // one text is a prefix of another; the shorter comes first in the list
      {"<a href=\"https://h/static/a.png.map\">https://h/static/a.png</a>",
       {"https://h/static/a.png", "https://h/static/a.png.map"}, ""},
      // the longer first
      {"https://h/static/a.png.map https://h/static/a.png", {"https://h/static/a.png.map", "https://h/static/a.png"}, ""},
      // touching occurrences
      {"https://h/a.pnghttps://h/b.png", {"https://h/a.png", "https://h/b.png"}, ""},
      // the custom image brings an asset text into the page, then that text is replaced
      {"<img src=\"{{customImage}}\">{{customImage}}", {"https://h/static/c.jpg"}, "https://h/static/c.jpg"},
      // a replacement's end joined with the following text forms another asset text
      {"https://h/x/p(q) z", {"https://h/x/p", ".(q"}, ""},
      // mixed schemes: no common prefix with a ":"
      {"http://h/a https://h/b", {"http://h/a", "https://h/b"}, ""},
      // relative texts parse as URLs too
      {"img/a.png and img/a.png", {"img/a.png"}, ""},
      // a repeated asset
      {"https://h/static/a https://h/static/a", {"https://h/static/a", "https://h/static/a"}, ""},
      // a path that decodes into another asset text, replaced in its turn
      {"<a href=\"https://h/p/https%3A//h/y\">", {"https://h/p/https%3A//h/y", "https://h/y"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EndCardRewriter::rewrite(c.page, c.assets, c.customImage),
              EndCardRewriter::rewriteByPasses(c.page, c.assets, c.customImage))
        << c.page;
  }
}

// Random pages over a small alphabet make texts overlap, touch and re-form often; the page
// also holds the placeholder and "./static" pieces.
TEST(EndCardRewriterTest, RandomPagesGiveThePassesResult) {
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"h", ":", "/", ".", "s", "(", "./static", "/static", "{{customImage}}"};
  auto pick = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    return text;
  };
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::string> assets;
    const std::size_t count = 1 + random() % 4;
    for (std::size_t i = 0; i < count; ++i) assets.push_back((random() % 2 ? "h:" : "h") + pick(random() % 4));
    const std::string customImage = (random() % 2) ? assets[random() % assets.size()] : pick(random() % 3);
    std::string page;
    for (int i = 0; i < 8; ++i) page += (random() % 2) ? assets[random() % assets.size()] : pick(random() % 4);
    ASSERT_EQ(EndCardRewriter::rewrite(page, assets, customImage),
              EndCardRewriter::rewriteByPasses(page, assets, customImage))
        << "page " << page << " custom image " << customImage;
  }
}

// Absolute URLs on one host whose texts nest (one a prefix of another, one holding another in its
// path, encoded paths that decode into "./static" or an asset text), on pages that put them
// side by side, cut them short or glue a replacement's edge to the text around it.
TEST(EndCardRewriterTest, NestedAbsoluteURLsGiveTheSequentialResult) {
  std::mt19937 random(11);
  const std::vector<std::string> pathPieces = {"a", ".png", "/", "static", ".", "%2E", "https://h/", "x", "%2F"};
  const std::vector<std::string> pagePieces = {"\"", " ", ".", "/", "./static", "/static", "https://h/",
                                               "{{customImage}}", "h", ":"};
  auto pieces = [&](const std::vector<std::string>& from, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += from[random() % from.size()];
    return text;
  };
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::string> assets;
    const std::size_t count = 1 + random() % 6;
    for (std::size_t i = 0; i < count; ++i) {
      if (!assets.empty() && random() % 3 == 0) {
        // a longer text that starts with an earlier one, or the earlier one cut short
        const std::string& earlier = assets[random() % assets.size()];
        assets.push_back(random() % 2 ? earlier + pieces(pathPieces, 1 + random() % 2)
                                      : earlier.substr(0, std::max<std::size_t>(10, earlier.size() - 1)));
      } else {
        assets.push_back("https://h/" + (random() % 2 ? std::string("static/") : std::string()) +
                         pieces(pathPieces, random() % 4));
      }
    }
    const std::string customImage = random() % 2 ? assets[random() % assets.size()] : pieces(pagePieces, random() % 2);
    std::string page;
    for (int i = 0; i < 10; ++i) {
      const std::string& asset = assets[random() % assets.size()];
      switch (random() % 3) {
        case 0: page += asset; break;
        case 1: page += asset.substr(0, random() % (asset.size() + 1)); break;
        default: page += pieces(pagePieces, random() % 3); break;
      }
    }
    ASSERT_EQ(EndCardRewriter::rewrite(page, assets, customImage), sequentialRewrite(page, assets, customImage))
        << "page " << page << " custom image " << customImage;
  }
}

// Pages as end cards are written: asset URLs (some under /static/, some with characters that
// need decoding or a query, one as the custom image) in markup and text, next to the
// placeholder and "./static" links, sometimes right up against each other. The one-scan road
// must give the sequential result whenever it is taken, and must be taken on most such pages.
TEST(EndCardRewriterTest, TheOneScanRoadGivesTheSequentialResult) {
  std::mt19937 random(29);
  const std::vector<std::string> names = {"a.png", "b.css", "c.js", "d%20e.png", "f.mp4?v=2", "x/y.png", "static"};
  const std::vector<std::string> glue = {"\"", " ", "'", ")", "<p>", "(", "=", "\n", ".", "/", "c", ":", ""};
  int oneScan = 0;
  const int rounds = 3000;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> assets;
    for (std::size_t i = 0, count = 1 + random() % 5; i < count; ++i)
      assets.push_back("https://cdn.test/" + std::string(random() % 2 ? "static/" : "img/") + names[random() % names.size()]);
    std::string customImage;
    switch (random() % 3) {
      case 0: customImage = assets[random() % assets.size()]; break;
      case 1: customImage = "https://other.test/c.png"; break;
      default: customImage = random() % 2 ? "" : "./static/c.png"; break;
    }
    std::string page;
    for (int i = 0; i < 12; ++i) {
      switch (random() % 6) {
        case 0: page += "{{customImage}}"; break;
        case 1: page += "./static/" + names[random() % names.size()]; break;
        default: page += assets[random() % assets.size()]; break;
      }
      // Mostly separated, sometimes glued to what follows.
      page += random() % 4 ? glue[random() % 3] : glue[random() % glue.size()];
    }
    const std::string expected = sequentialRewrite(page, assets, customImage);
    ASSERT_EQ(EndCardRewriter::rewrite(page, assets, customImage), expected)
        << "page " << page << " custom image " << customImage;
    if (const auto once = EndCardRewriter::rewriteInOneScan(page, assets, customImage)) {
      ++oneScan;
      ASSERT_EQ(*once, expected) << "page " << page << " custom image " << customImage;
    }
  }
  EXPECT_GT(oneScan, rounds / 3);
}

// Large pages as the server sends them, and the same with every asset text doubled up, next
// to one another, so that the one-scan road and the pass-by-pass road are both compared.
TEST(EndCardRewriterTest, LargePagesGiveTheSequentialResult) {
  std::mt19937 random(5);
  std::vector<std::string> assets;
  for (int i = 0; i < 60; ++i) assets.push_back("https://cdn.test/static/img/a" + std::to_string(i) + ".png");
  for (bool touching : {false, true}) {
    std::string page = "<img src=\"{{customImage}}\">";
    for (int row = 0; row < 2000; ++row) {
      page += "<img src=\"" + assets[random() % assets.size()] + "\">";
      if (touching) page += assets[random() % assets.size()] + assets[random() % assets.size()];
      page += "<a href=\"./static/x\">x</a>\n";
    }
    EXPECT_EQ(EndCardRewriter::rewrite(page, assets, assets[3]), sequentialRewrite(page, assets, assets[3]));
    // Occurrences that touch take the passes; apart, they take the one scan.
    EXPECT_EQ(EndCardRewriter::rewriteInOneScan(page, assets, assets[3]).has_value(), !touching);
  }
}

}  // namespace
}  // namespace velantrix

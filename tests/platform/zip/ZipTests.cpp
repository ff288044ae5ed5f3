// Zip extraction: what lands where, and every way an archive could reach outside its folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ZipTestArchives.h"
#include "platform/foundation/Settings.h"
#include "platform/zip/Zip.h"
#include "support/TestEnvironment.h"

namespace ziptests {
namespace {

namespace fs = std::filesystem;
using platform::Zip;
using testsupport::readFile;
using testsupport::HandZipEntry;
using testsupport::writeFile;
using testsupport::writeHandZip;
using testsupport::writeZip;
using testsupport::zipEntry;
using testsupport::zipFolder;
using testsupport::ZipEntryShape;
using testsupport::zipLying;
using testsupport::zipStored;
using testsupport::zipWithMode;
using testsupport::zipSymlink;
namespace ziperror = platform::ziperror;

// "" for success, else the error's debug description (readable in a failed expectation).
std::string failure(const platform::ErrorPtr& error) { return error ? error->debugDescription() : ""; }

// A sandbox: root/cache/campaign holds the archive and is its destination, as in the creative
// cache. Anything that appears elsewhere under root escaped.
class ZipTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::Settings::set(saved_); }

  // Every path below root, relative to it.
  std::set<std::string> tree() const {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      out.insert(fs::relative(it->path(), root_).string());
    }
    return out;
  }

  void expectFails(const platform::ErrorPtr& error, long code) {
    ASSERT_TRUE(error) << "extraction succeeded";
    EXPECT_EQ(error->domain(), platform::kZipErrorDomain);
    EXPECT_EQ(error->code(), code) << error->debugDescription();
  }

  platform::SettingsValues saved_ = platform::Settings::get();
  const std::string root_ = testsupport::makeTempDir("zip");
  const std::string destination_ = root_ + "/cache/campaign";
  const std::string archive_ = destination_ + "/bundle.zip";
  const std::set<std::string> untouched_{"cache", "cache/campaign", "cache/campaign/bundle.zip"};

  void SetUp() override { fs::create_directories(destination_); }
};

TEST_F(ZipTest, ExtractsNestedFoldersOverwritingWhatIsThere) {
  writeZip(archive_, {zipFolder("static/"), zipEntry("static/css/site.css", "body{}"), zipEntry("index.html", "<html>new</html>"),
                      zipEntry("static/img/empty.png", ""), zipFolder("static/fonts/"),
                      zipStored("stored.txt", "kept as is"), zipEntry("./dot/./a.txt", "a"),
                      zipEntry("double//slash.txt", "d")});
  writeFile(destination_ + "/index.html", "<html>old and longer</html>");
  writeFile(destination_ + "/unrelated.txt", "stays");

  ASSERT_EQ(failure(Zip::unzipFile(archive_, destination_)), "");

  EXPECT_EQ(readFile(destination_ + "/index.html"), "<html>new</html>");
  EXPECT_EQ(readFile(destination_ + "/static/css/site.css"), "body{}");
  EXPECT_TRUE(fs::is_regular_file(destination_ + "/static/img/empty.png"));
  EXPECT_EQ(fs::file_size(destination_ + "/static/img/empty.png"), 0u);
  EXPECT_TRUE(fs::is_directory(destination_ + "/static/fonts"));
  EXPECT_EQ(readFile(destination_ + "/stored.txt"), "kept as is");
  EXPECT_EQ(readFile(destination_ + "/dot/a.txt"), "a");
  EXPECT_EQ(readFile(destination_ + "/double/slash.txt"), "d");
  EXPECT_EQ(readFile(destination_ + "/unrelated.txt"), "stays");
  EXPECT_TRUE(fs::exists(archive_)) << "the archive itself stays";
  for (const auto& path : tree()) EXPECT_EQ(path.find(".unzip-"), std::string::npos) << "temporary left: " << path;
}

TEST_F(ZipTest, MakesAMissingDestinationAndTakesAnEmptyArchive) {
  writeZip(archive_, {zipEntry("a/b.txt", "b")});
  const std::string elsewhere = root_ + "/new/deeper/folder";
  ASSERT_EQ(failure(Zip::unzipFile(archive_, elsewhere)), "");
  EXPECT_EQ(readFile(elsewhere + "/a/b.txt"), "b");

  const std::string empty = destination_ + "/empty.zip";
  writeZip(empty, {});
  EXPECT_EQ(failure(Zip::unzipFile(empty, destination_)), "");
}

TEST_F(ZipTest, NamesThatWouldLeaveTheFolderFailBeforeAnythingIsWritten) {
  for (const char* name :
       {"../escaped.txt", "../../escaped.txt", "/tmp/absolute.txt", "a/../../escaped.txt", "a/b/../../../escaped.txt",
        "..", "a/..", "..\\escaped.txt", "C:\\escaped.txt", "a\\b.txt", "/"}) {
    SCOPED_TRACE(name);
    fs::remove(archive_);
    // A harmless entry first: it must not be written either.
    writeZip(archive_, {zipEntry("first.txt", "first"), zipEntry(name, "payload")});
    expectFails(Zip::unzipFile(archive_, destination_), ziperror::kUnsafeEntry);
    EXPECT_EQ(tree(), untouched_);
  }
  EXPECT_FALSE(fs::exists("/tmp/absolute.txt"));
}

TEST_F(ZipTest, LinksAndSpecialFilesAreRefused) {
  for (const ZipEntryShape& entry : {zipSymlink("link", "/etc/passwd"), zipSymlink("dir/link", "../../.."),
                                 zipWithMode("fifo", "", S_IFIFO | 0644), zipWithMode("device", "", S_IFCHR | 0644)}) {
    SCOPED_TRACE(entry.name);
    fs::remove(archive_);
    writeZip(archive_, {entry, zipEntry("link/after.txt", "x")});
    expectFails(Zip::unzipFile(archive_, destination_), ziperror::kUnsafeEntry);
    EXPECT_EQ(tree(), untouched_);
  }
}

TEST_F(ZipTest, LinksAlreadyInTheFolderAreNeverFollowed) {
  const std::string outside = root_ + "/outside";
  fs::create_directories(outside);
  writeFile(outside + "/victim.txt", "original");
  fs::create_directory_symlink(outside, destination_ + "/linkdir");
  fs::create_symlink(outside + "/victim.txt", destination_ + "/linkfile");

  // Through a linked folder: refused.
  writeZip(archive_, {zipEntry("linkdir/victim.txt", "overwritten")});
  expectFails(Zip::unzipFile(archive_, destination_), ziperror::kCannotWrite);
  EXPECT_EQ(readFile(outside + "/victim.txt"), "original");

  // Onto a linked file: the link is replaced by a file, its target keeps its bytes.
  fs::remove(archive_);
  writeZip(archive_, {zipEntry("linkfile", "replaced")});
  ASSERT_EQ(failure(Zip::unzipFile(archive_, destination_)), "");
  EXPECT_FALSE(fs::is_symlink(destination_ + "/linkfile"));
  EXPECT_EQ(readFile(destination_ + "/linkfile"), "replaced");
  EXPECT_EQ(readFile(outside + "/victim.txt"), "original");
}

TEST_F(ZipTest, DamagedEntriesFail) {
  struct Case {
    const char* what;
    ZipEntryShape entry;
  };
  const std::string data(5000, 'c');
  for (const Case& c : {Case{"wrong CRC", zipLying("bad.txt", data, 0xDEADBEEF, std::nullopt)},
                        Case{"understated size", zipLying("bad.txt", data, std::nullopt, 100)}}) {
    SCOPED_TRACE(c.what);
    fs::remove(archive_);
    writeZip(archive_, {c.entry});
    expectFails(Zip::unzipFile(archive_, destination_), ziperror::kCorruptEntry);
    EXPECT_FALSE(fs::exists(destination_ + "/bad.txt")) << "no torn file under the entry's name";
  }
}

// The copy ends where the data ends; an entry that declares more than that is as damaged as a
// wrong CRC, whether its CRC matches the bytes there or not, and leaves nothing behind.
TEST_F(ZipTest, EntriesShorterThanTheirDeclaredSizeFail) {
  struct Case {
    const char* what;
    HandZipEntry entry;
  };
  const std::string text = "hello hello hello hello";
  for (const Case& c : {
           Case{"stored, wrong CRC", {"short.txt", "hello", false, false, 10, 0xDEADBEEF}},
           Case{"stored, CRC of the data", {"short.txt", "hello", false, false, 10, std::nullopt}},
           Case{"deflated, wrong CRC", {"short.txt", text, true, false, 100, 0xDEADBEEF}},
           Case{"deflated, CRC of the data", {"short.txt", text, true, false, text.size() + 1, std::nullopt}},
           Case{"zip64 stored", {"short.txt", "hello", false, true, 10, std::nullopt}},
           Case{"zip64 deflated", {"short.txt", text, true, true, 100, std::nullopt}},
       }) {
    SCOPED_TRACE(c.what);
    writeHandZip(archive_, {c.entry});
    expectFails(Zip::unzipFile(archive_, destination_), ziperror::kCorruptEntry);
    EXPECT_EQ(tree(), untouched_);
  }
}

// Size fields of 0xFFFFFFFF stand for the real sizes in the zip64 extra field.
TEST_F(ZipTest, ReadsZip64SizeFields) {
  const std::string text(70'000, 't');
  writeHandZip(archive_, {{"plain.txt", "plain", false, false, std::nullopt, std::nullopt},
                          {"stored64.txt", "stored in zip64", false, true, std::nullopt, std::nullopt},
                          {"sub/deflated64.txt", text, true, true, std::nullopt, std::nullopt}});
  const Zip::Limits limits{10, 1 << 20};
  ASSERT_EQ(failure(Zip::unzipFile(archive_, destination_, limits)), "");
  EXPECT_EQ(readFile(destination_ + "/plain.txt"), "plain");
  EXPECT_EQ(readFile(destination_ + "/stored64.txt"), "stored in zip64");
  EXPECT_EQ(readFile(destination_ + "/sub/deflated64.txt"), text);

  // The caps judge the real sizes, declared and written.
  writeHandZip(archive_, {{"big.bin", std::string(2 << 20, '\0'), true, true, std::nullopt, std::nullopt}});
  expectFails(Zip::unzipFile(archive_, destination_ + "/big", limits), ziperror::kTooLarge);
  writeHandZip(archive_, {{"understated.bin", std::string(2 << 20, '\0'), true, true, 1000, std::nullopt}});
  const auto understated = Zip::unzipFile(archive_, destination_ + "/understated", limits);
  ASSERT_TRUE(understated);
  EXPECT_TRUE(understated->code() == ziperror::kCorruptEntry || understated->code() == ziperror::kTooLarge)
      << understated->debugDescription();
  EXPECT_FALSE(fs::exists(destination_ + "/understated/understated.bin"));
}

TEST_F(ZipTest, CapsOnEntriesAndSize) {
  const Zip::Limits limits{3, 1 << 20};
  writeZip(archive_, {zipEntry("1", "a"), zipEntry("2", "b"), zipEntry("3", "c")});
  EXPECT_EQ(failure(Zip::unzipFile(archive_, destination_, limits)), "") << "at the caps";

  fs::remove(archive_);
  writeZip(archive_, {zipEntry("1", "a"), zipEntry("2", "b"), zipEntry("3", "c"), zipEntry("4", "d")});
  expectFails(Zip::unzipFile(archive_, destination_, limits), ziperror::kTooManyEntries);

  // A bomb: 16 MiB of zeros in a few kilobytes; it fails without filling the disk.
  fs::remove_all(destination_);
  fs::create_directories(destination_);
  writeZip(archive_, {zipEntry("small.txt", "s"), zipEntry("bomb.bin", std::string(16 << 20, '\0'))});
  EXPECT_LT(fs::file_size(archive_), 100'000u);
  expectFails(Zip::unzipFile(archive_, destination_, limits), ziperror::kTooLarge);
  EXPECT_EQ(tree(), untouched_);

  // Many entries that are each small but together too much.
  fs::remove(archive_);
  writeZip(archive_, {zipEntry("a", std::string(600'000, 'a')), zipEntry("b", std::string(600'000, 'b'))});
  expectFails(Zip::unzipFile(archive_, destination_, limits), ziperror::kTooLarge);
}

TEST_F(ZipTest, CapsComeFromTheSettings) {
  auto values = platform::Settings::get();
  values.zipMaxEntries = 1;
  platform::Settings::set(values);
  writeZip(archive_, {zipEntry("1", "a"), zipEntry("2", "b")});
  expectFails(Zip::unzipFile(archive_, destination_), ziperror::kTooManyEntries);

  values.zipMaxEntries = 10;
  values.zipMaxTotalBytes = 1;
  platform::Settings::set(values);
  expectFails(Zip::unzipFile(archive_, destination_), ziperror::kTooLarge);
}

TEST_F(ZipTest, OnlyZipAndCbzFilesAreOpened) {
  writeZip(archive_, {zipEntry("in.txt", "in")});
  const std::string cbz = destination_ + "/comic.cbz";
  fs::copy_file(archive_, cbz);
  EXPECT_EQ(failure(Zip::unzipFile(cbz, destination_ + "/cbz")), "");

  for (const char* name : {"bundle.txt", "bundle", "bundle.ZIP", "bundle.zip.part", ".zip", "zip"}) {
    SCOPED_TRACE(name);
    const std::string path = destination_ + "/" + name;
    fs::copy_file(archive_, path, fs::copy_options::overwrite_existing);
    expectFails(Zip::unzipFile(path, destination_ + "/other"), ziperror::kUnsupportedFileType);
  }
  EXPECT_FALSE(fs::exists(destination_ + "/other"));
}

TEST_F(ZipTest, FilesThatAreNotArchives) {
  writeFile(destination_ + "/page.zip", "<html>404 Not Found</html>");
  expectFails(Zip::unzipFile(destination_ + "/page.zip", destination_), ziperror::kCannotOpenArchive);
  expectFails(Zip::unzipFile(destination_ + "/missing.zip", destination_), ziperror::kCannotOpenArchive);

  writeZip(archive_, {zipEntry("a.txt", std::string(10'000, 'a')), zipEntry("b.txt", "b")});
  const std::string whole = readFile(archive_);
  writeFile(destination_ + "/cut.zip", whole.substr(0, whole.size() / 2));
  EXPECT_TRUE(Zip::unzipFile(destination_ + "/cut.zip", destination_));
}

// Archives made by real tools, driven through the shell. Skipped where a tool is missing.
class ZipToolTest : public ZipTest {
 protected:
  static bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }
  static int run(const std::string& command) { return std::system(command.c_str()); }
};

TEST_F(ZipToolTest, PythonZipfileArchives) {
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  const std::string script = root_ + "/make.py";
  writeFile(script, R"PY(
import stat, sys, zipfile
good, traversal, link = sys.argv[1:4]
with zipfile.ZipFile(good, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("index.html", "<html>python</html>")
    z.writestr("static/js/app.js", "x" * 100000)
    z.writestr(zipfile.ZipInfo("static/empty/"), "")
    z.writestr("caf\u00e9/men\u00fc.txt", "unicode")
    z.writestr(zipfile.ZipInfo("stored.bin"), bytes(range(256)), compress_type=zipfile.ZIP_STORED)
with zipfile.ZipFile(traversal, "w") as z:
    z.writestr("ok.txt", "ok")
    z.writestr(zipfile.ZipInfo("../../python-escaped.txt"), "escaped")
with zipfile.ZipFile(link, "w") as z:
    info = zipfile.ZipInfo("link")
    info.create_system = 3
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(info, "/etc/passwd")
)PY");
  const std::string traversal = destination_ + "/traversal.zip";
  const std::string link = destination_ + "/link.zip";
  ASSERT_EQ(run("python3 " + script + " " + archive_ + " " + traversal + " " + link), 0);

  ASSERT_EQ(failure(Zip::unzipFile(archive_, destination_)), "");
  EXPECT_EQ(readFile(destination_ + "/index.html"), "<html>python</html>");
  EXPECT_EQ(readFile(destination_ + "/static/js/app.js"), std::string(100000, 'x'));
  EXPECT_TRUE(fs::is_directory(destination_ + "/static/empty"));
  EXPECT_EQ(readFile(destination_ + "/caf\xc3\xa9/men\xc3\xbc.txt"), "unicode");
  EXPECT_EQ(fs::file_size(destination_ + "/stored.bin"), 256u);

  expectFails(Zip::unzipFile(traversal, destination_), ziperror::kUnsafeEntry);
  expectFails(Zip::unzipFile(link, destination_), ziperror::kUnsafeEntry);
  EXPECT_FALSE(fs::exists(root_ + "/python-escaped.txt"));
  EXPECT_FALSE(fs::exists(root_ + "/cache/python-escaped.txt"));
  EXPECT_FALSE(fs::exists(destination_ + "/ok.txt"));
  EXPECT_FALSE(fs::exists(destination_ + "/link"));
}

TEST_F(ZipToolTest, InfoZipArchives) {
  if (!have("zip")) GTEST_SKIP() << "Info-ZIP zip missing";
  const std::string source = root_ + "/source";
  fs::create_directories(source + "/assets/img");
  writeFile(source + "/index.html", "<html>zip</html>");
  writeFile(source + "/assets/img/logo.svg", "<svg/>");
  fs::create_symlink("/etc/passwd", source + "/passwd-link");

  const std::string plain = destination_ + "/plain.zip";
  const std::string withLink = destination_ + "/with-link.zip";
  const std::string locked = destination_ + "/locked.zip";
  ASSERT_EQ(run("cd " + source + " && zip -qr " + plain + " index.html assets"), 0);
  ASSERT_EQ(run("cd " + source + " && zip -qry " + withLink + " index.html passwd-link"), 0);
  ASSERT_EQ(run("cd " + source + " && zip -qr -P secret " + locked + " index.html"), 0);
  const std::string zip64 = destination_ + "/zip64.zip";  // -fz: zip64 size fields on every entry
  ASSERT_EQ(run("cd " + source + " && zip -qr -fz " + zip64 + " index.html assets"), 0);

  const std::string out = destination_ + "/out";
  ASSERT_EQ(failure(Zip::unzipFile(plain, out)), "");
  EXPECT_EQ(readFile(out + "/index.html"), "<html>zip</html>");
  EXPECT_EQ(readFile(out + "/assets/img/logo.svg"), "<svg/>");

  const std::string out64 = destination_ + "/out64";
  ASSERT_EQ(failure(Zip::unzipFile(zip64, out64)), "");
  EXPECT_EQ(readFile(out64 + "/index.html"), "<html>zip</html>");
  EXPECT_EQ(readFile(out64 + "/assets/img/logo.svg"), "<svg/>");

  expectFails(Zip::unzipFile(withLink, destination_ + "/link-out"), ziperror::kUnsafeEntry);
  EXPECT_FALSE(fs::exists(destination_ + "/link-out/passwd-link"));
  expectFails(Zip::unzipFile(locked, destination_ + "/locked-out"), ziperror::kEncryptedEntry);
}

}  // namespace
}  // namespace ziptests

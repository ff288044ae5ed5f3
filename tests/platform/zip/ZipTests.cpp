// Zip extraction: what lands where, and every way an archive could reach outside its folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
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
using testsupport::crcOf;
using testsupport::writeFile;
using testsupport::writeZip;
using testsupport::Zip64;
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

// The bytes with a little-endian value written over them at `at`.
std::string patched(std::string bytes, std::size_t at, std::uint64_t value, int width) {
  // Lowest byte first: 60,000 is 0xEA60, so with a width of 2 it is written as 60 EA. The string
  // keeps its length, which leaves offsets worked out earlier valid. The caller must make sure
  // that at + width lies within it.
  for (int i = 0; i < width; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}
std::uint64_t readLE(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  // Goes from the highest byte down, shifting as it goes: 60 EA gives 0xEA first and then 0xEA60,
  // or 60,000. The cast to unsigned char matters for bytes from 0x80 up, which could otherwise
  // count as negative and spoil the upper bits.
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}
// Where the end records of an archive that writeZip wrote begin.
std::size_t endRecord(const std::string& archive) { return archive.size() - 22; }
// Counts back from the end of the file: 22 bytes of end record, 20 of zip64 locator, 56 of zip64
// end record. That holds only for an archive without a comment that was written with a zip64 end
// record.
std::size_t zip64EndRecord(const std::string& archive) { return archive.size() - 22 - 20 - 56; }

// A sandbox: root/cache/campaign holds the archive and is its destination, as in the creative
// cache. Anything that appears elsewhere under root escaped.
class ZipTest : public ::testing::Test {
 protected:
  // Settings are shared by the whole process, so a test that changes the caps would otherwise
  // change them for the tests after it. saved_ was taken when the fixture was built, before the
  // test body could touch anything.
  void TearDown() override { platform::Settings::set(saved_); }

  // Every path below root, relative to it.
  std::set<std::string> tree() const {
    std::set<std::string> out;
    // The iterator doesn't go down into linked folders by default, so a link shows up as one path
    // and what it points to isn't listed through it. Folders are listed as well as files, which
    // lets a comparison catch an empty folder left behind.
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      out.insert(fs::relative(it->path(), root_).string());
    }
    return out;
  }

  void expectFails(const platform::ErrorPtr& error, long code) {
    // A fatal assertion leaves this helper and not the calling test, which carries on. It also
    // keeps the lines below from using an error that isn't there.
    ASSERT_TRUE(error) << "extraction succeeded";
    EXPECT_EQ(error->domain(), platform::kZipErrorDomain);
    EXPECT_EQ(error->code(), code) << error->debugDescription();
  }

  platform::SettingsValues saved_ = platform::Settings::get();
  // This path and the next two are each built from the one before, and members are initialised in
  // the order they are declared, so that order must stay.
  const std::string root_ = testsupport::makeTempDir("zip");
  const std::string destination_ = root_ + "/cache/campaign";
  const std::string archive_ = destination_ + "/bundle.zip";
  // What tree() gives when a test has written its archive and nothing else. The archive is part of
  // the set, so comparing with it also proves that a refused archive is still in its place.
  const std::set<std::string> untouched_{"cache", "cache/campaign", "cache/campaign/bundle.zip"};

  // untouched_ and these paths.
  std::set<std::string> with(std::initializer_list<std::string> paths) const {
    std::set<std::string> out = untouched_;
    out.insert(paths);
    return out;
  }

  // The usual destination exists before each test. A test that needs a missing one has to name
  // another path below root_.
  void SetUp() override { fs::create_directories(destination_); }
};

TEST_F(ZipTest, ExtractsNestedFoldersOverwritingWhatIsThere) {
  // Besides plain files the list has a folder entry without files, an empty file, a stored entry,
  // and names with "." parts and a double slash. Those last ones must land at the tidied path,
  // dot/a.txt and double/slash.txt.
  writeZip(archive_, {zipFolder("static/"), zipEntry("static/css/site.css", "body{}"), zipEntry("index.html", "<html>new</html>"),
                      zipEntry("static/img/empty.png", ""), zipFolder("static/fonts/"),
                      zipStored("stored.txt", "kept as is"), zipEntry("./dot/./a.txt", "a"),
                      zipEntry("double//slash.txt", "d")});
  // Longer than its replacement, so that writing over it without cutting it short would leave the
  // tail of the old text.
  writeFile(destination_ + "/index.html", "<html>old and longer</html>");
  writeFile(destination_ + "/unrelated.txt", "stays");
  fs::create_directories(destination_ + "/static/css");
  writeFile(destination_ + "/static/css/site.css", "body{old}");
  writeFile(destination_ + "/static/kept.txt", "kept");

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
  EXPECT_EQ(readFile(destination_ + "/static/kept.txt"), "kept") << "folders merge";
  EXPECT_TRUE(fs::exists(archive_)) << "the archive itself stays";
  // Extraction goes through a temporary folder with this prefix in its name; a success must clear
  // it away just as a failure does.
  for (const auto& path : tree()) EXPECT_EQ(path.find(".unzip-"), std::string::npos) << "temporary left: " << path;
}

TEST_F(ZipTest, MakesAMissingDestinationAndTakesAnEmptyArchive) {
  writeZip(archive_, {zipEntry("a/b.txt", "b")});
  const std::string elsewhere = root_ + "/new/deeper/folder";
  ASSERT_EQ(failure(Zip::unzipFile(archive_, elsewhere)), "");
  EXPECT_EQ(readFile(elsewhere + "/a/b.txt"), "b");

  const std::string empty = destination_ + "/empty.zip";
  // An archive without entries is valid. It succeeds and extracts nothing, unlike an empty file,
  // which isn't an archive at all.
  writeZip(empty, {});
  EXPECT_EQ(failure(Zip::unzipFile(empty, destination_)), "");
}

// A failure once some entries are out: whatever its cause, the archive leaves nothing at all,
// neither its good entries nor a staging folder, nor a destination (or its parents) it made.
TEST_F(ZipTest, AFailureLeavesNothingOfTheArchive) {
  struct Case {
    const char* what;
    std::vector<ZipEntryShape> entries;
    std::vector<std::string> existingFolders;  // in the destination before
    std::vector<std::string> existingFiles;
    std::string destination;  // below root, if not the archive's folder
    long code;
  };
  // The data is intact but the declared CRC is not its own, so the fault shows only once the entry
  // has been read to its end, after the good entries have been processed.
  const ZipEntryShape badCRC = zipLying("bad.txt", "bad", 0xDEADBEEF, std::nullopt);
  const std::vector<ZipEntryShape> good = {zipEntry("good.txt", "good"), zipEntry("sub/x.txt", "x")};
  // Puts the two good entries in front of the faulty ones, so that each case fails with work
  // already done that has to be undone.
  const auto then = [&good](std::vector<ZipEntryShape> more) {
    std::vector<ZipEntryShape> all = good;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  for (const Case& c : {
           Case{"a bad CRC after good entries", then({badCRC}), {}, {}, "", ziperror::kCorruptEntry},
           Case{"into an existing folder of theirs", then({badCRC}), {"sub"}, {"sub/old.txt"}, "",
                ziperror::kCorruptEntry},
           Case{"a file, then a folder of its name", then({zipEntry("a", "file"), zipEntry("a/b.txt", "b")}), {}, {}, "",
                ziperror::kCannotWrite},
           Case{"a folder in the destination where a file goes", then({zipEntry("page.html", "p")}), {"page.html"}, {},
                "", ziperror::kCannotWrite},
           Case{"a file in the destination where a folder goes", then({zipEntry("static/app.js", "a")}), {},
                {"static"}, "", ziperror::kCannotWrite},
           Case{"a missing destination", then({badCRC}), {}, {}, "new/deeper/folder", ziperror::kCorruptEntry},
       }) {
    SCOPED_TRACE(c.what);
    // Only the missing-destination case names a folder of its own. The files and folders that
    // exist beforehand go into destination_ in all cases.
    const std::string destination = c.destination.empty() ? destination_ : root_ + "/" + c.destination;
    std::set<std::string> before = untouched_;
    // Folders before files, because "sub/old.txt" needs its folder. Each path made here also goes
    // into before, so the comparison after the failure demands that they are still there and that
    // nothing was added.
    for (const std::string& folder : c.existingFolders) {
      fs::create_directories(destination_ + "/" + folder);
      before.insert("cache/campaign/" + folder);
    }
    for (const std::string& file : c.existingFiles) {
      writeFile(destination_ + "/" + file, "theirs");
      before.insert("cache/campaign/" + file);
    }
    writeZip(archive_, c.entries);
    expectFails(Zip::unzipFile(archive_, destination), c.code);
    // For the missing destination this shows that "new" and "new/deeper" are gone too, not just
    // the last folder of the path.
    EXPECT_EQ(tree(), before);
    for (const std::string& file : c.existingFiles) EXPECT_EQ(readFile(destination_ + "/" + file), "theirs");
    // Clears the ground for the next case, which expects to start from untouched_ plus its own
    // files.
    for (const std::string& folder : c.existingFolders) fs::remove_all(destination_ + "/" + folder);
    for (const std::string& file : c.existingFiles) fs::remove_all(destination_ + "/" + file);
  }
}

// Where no folder can be made beside the destination (a read-only parent), or renames could not
// reach it from there (a mount point of its own), the staging folder is made inside it.
TEST_F(ZipTest, StagesInsideTheDestinationWhereItCannotBeside) {
  // Two rounds into the same folder: first an archive that works, then one that fails on its last
  // entry. After the second, b.txt may not have joined the a.txt that the first round left there.
  const auto extractInto = [this](const std::string& destination, const std::string& name) {
    writeZip(archive_, {zipEntry(name + "/a.txt", "a")});
    EXPECT_EQ(failure(Zip::unzipFile(archive_, destination)), "");
    EXPECT_EQ(readFile(destination + "/" + name + "/a.txt"), "a");
    writeZip(archive_, {zipEntry(name + "/b.txt", "b"), zipLying("bad.txt", "bad", 0xDEADBEEF, std::nullopt)});
    expectFails(Zip::unzipFile(archive_, destination), ziperror::kCorruptEntry);
    EXPECT_FALSE(fs::exists(destination + "/" + name + "/b.txt"));
    for (const auto& item : fs::directory_iterator(destination)) {
      const std::string left = item.path().filename().string();
      // Looks for names that begin with this process's own prefix. The destination may be a shared
      // folder such as /dev/shm, where staging folders of other processes can exist at the same
      // time and must not fail the test.
      EXPECT_NE(left.rfind(".unzip-" + std::to_string(::getpid()) + "-", 0), 0u) << "staging left: " << left;
    }
    fs::remove_all(destination + "/" + name);
  };
  // Root may write to a folder whatever its permissions say, so for root this half would prove
  // nothing and is left out.
  if (::geteuid() != 0) {
    fs::permissions(root_ + "/cache", fs::perms::owner_read | fs::perms::owner_exec);
    extractInto(destination_, "readonly-parent");
    // Gives the write permission back; without it, nothing could later be created or removed
    // directly inside cache.
    fs::permissions(root_ + "/cache", fs::perms::owner_all);
  }
  // /dev/shm is a file system of its own on most Linux systems.
  struct stat shm {};
  struct stat dev {};
  // Comparing device numbers shows whether /dev/shm is really mounted on its own. Were it a plain
  // folder of /dev, a rename from beside it would work and the case would not be tested.
  if (::stat("/dev/shm", &shm) == 0 && ::stat("/dev", &dev) == 0 && shm.st_dev != dev.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    // Everything goes below one folder named after the process, so runs side by side don't collide
    // in the shared directory and a single removal clears it all.
    extractInto("/dev/shm", "velantrix-zip-test-" + std::to_string(::getpid()));
  } else if (::geteuid() == 0) {
    // Reached when neither half ran: root skips the read-only parent, and there was no separate
    // file system to use. Without the skip, a test that checked nothing would count as passed.
    GTEST_SKIP() << "as root, with no /dev/shm mount";
  }
}

TEST_F(ZipTest, NamesThatWouldLeaveTheFolderFailBeforeAnythingIsWritten) {
  // Judged by the name, not by where it would end up: "a/.." stays inside the folder and is
  // refused all the same, and so are "a\\b.txt" and "C:\\escaped.txt", which on Linux would be
  // ordinary file names.
  for (const char* name :
       {"../escaped.txt", "../../escaped.txt", "/tmp/absolute.txt", "a/../../escaped.txt", "a/b/../../../escaped.txt",
        "..", "a/..", "..\\escaped.txt", "C:\\escaped.txt", "a\\b.txt", "/"}) {
    SCOPED_TRACE(name);
    fs::remove(archive_);
    // A harmless entry first: it must not be written either.
    writeZip(archive_, {zipEntry("first.txt", "first"), zipEntry(name, "payload")});
    expectFails(Zip::unzipFile(archive_, destination_), ziperror::kUnsafeEntry);
    // first.txt comes before the bad name in the archive, so its absence shows that no entry stays
    // behind when a later name is refused.
    EXPECT_EQ(tree(), untouched_);
  }
  EXPECT_FALSE(fs::exists("/tmp/absolute.txt"));
}

TEST_F(ZipTest, LinksAndSpecialFilesAreRefused) {
  for (const ZipEntryShape& entry : {zipSymlink("link", "/etc/passwd"), zipSymlink("dir/link", "../../.."),
                                 zipWithMode("fifo", "", S_IFIFO | 0644), zipWithMode("device", "", S_IFCHR | 0644)}) {
    SCOPED_TRACE(entry.name);
    fs::remove(archive_);
    // The second entry would go through "link" if the first had been created as a link. The pair
    // covers the trick of planting a link and then writing through it.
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

  // Through a linked folder: refused, and the entry before it is not written either.
  writeZip(archive_, {zipEntry("first.txt", "first"), zipEntry("linkdir/victim.txt", "overwritten")});
  // The name itself is harmless, so the code is kCannotWrite and not kUnsafeEntry: the obstacle is
  // what already lies in the destination.
  expectFails(Zip::unzipFile(archive_, destination_), ziperror::kCannotWrite);
  EXPECT_EQ(readFile(outside + "/victim.txt"), "original");
  EXPECT_FALSE(fs::exists(destination_ + "/first.txt"));

  // Onto a linked file: the link is replaced by a file, its target keeps its bytes.
  fs::remove(archive_);
  writeZip(archive_, {zipEntry("linkfile", "replaced")});
  ASSERT_EQ(failure(Zip::unzipFile(archive_, destination_)), "");
  // Replacing the link itself, instead of opening it for writing, is what keeps victim.txt outside
  // unchanged.
  EXPECT_FALSE(fs::is_symlink(destination_ + "/linkfile"));
  EXPECT_EQ(readFile(destination_ + "/linkfile"), "replaced");
  EXPECT_EQ(readFile(outside + "/victim.txt"), "original");
}

// Every way an entry's data can disagree with its headers, in each layout the headers come in,
// entries of methods that are not read, and directories that claim more than the caps allow.
// The bad entry comes last: the good ones before it must not be written either, files of the
// same names already there keep their bytes, and nothing staged stays behind.
TEST_F(ZipTest, DamagedEntriesFailAndLeaveTheFolderAsItWas) {
  using Patch = std::function<std::string(std::string)>;
  struct Case {
    const char* what;
    ZipEntryShape entry;
    long code = ziperror::kCorruptEntry;
    Patch patch = nullptr;  // edits the written archive
  };
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz!";  // 37 bytes
  // Makes an entry whose headers say something other than its data. An empty size or CRC leaves
  // the true value in place, so a case can lie about one of them while the other still fits.
  const auto shaped = [](ZipEntryShape entry, std::optional<std::uint64_t> size, std::optional<std::uint32_t> crc,
                         Zip64 zip64 = Zip64::none, bool dataDescriptor = false) {
    entry.declaredSize = size;
    entry.declaredCRC = crc;
    entry.zip64 = zip64;
    entry.dataDescriptor = dataDescriptor;
    return entry;
  };
  // The CRC of just the first five bytes. An entry declared as 5 long then has a size and a CRC
  // that agree with each other, and a reader that stopped after 5 bytes would find nothing wrong;
  // the 32 further bytes have to be noticed.
  const std::uint32_t crcOfFirst5 = crcOf(text.substr(0, 5));
  const ZipEntryShape stored = zipStored("bad.txt", text);
  const ZipEntryShape deflated = zipEntry("bad.txt", text);
  const std::string big(5000, 'c');
  const auto withPayload = [](ZipEntryShape entry, std::string payload, bool dataDescriptor = false) {
    entry.payload = std::move(payload);
    entry.dataDescriptor = dataDescriptor;
    return entry;
  };
  const auto withMethod = [](ZipEntryShape entry, std::uint16_t method) {
    entry.method = method;
    return entry;
  };
  // The complete and correct stream for the text. With junk added it still decodes to the right
  // bytes with the right CRC, so the eight bytes left over inside the compressed size are the sole
  // sign of damage.
  const std::string stream = testsupport::deflateRaw(text);
  const std::string junk = "JUNKJUNK";

  // The directory's claims. libzip reads the directory of every end record in the last 64 KiB,
  // takes the zip64 end record's count over the plain one, and reads on past a short plain
  // count while directory bytes are left: each would make it hold some 250 bytes per claimed
  // record before a single entry is judged.
  ZipEntryShape streamed = zipEntry("bad.txt", text);
  // Gives the archive a zip64 end record, which the first patch below needs: it finds that record
  // by counting back from the end of the file.
  streamed.zip64 = Zip64::sizesAndOffsets;
  const Patch plainCountFiveZip64Claims300k = [](std::string bytes) {
    const std::size_t end = endRecord(bytes);
    const std::size_t record = zip64EndRecord(bytes);
    // An entry count is stored twice in an end record, at offsets 8 and 10, and both are set so
    // that they agree. The zip64 record has its own pair at 24 and 32, eight bytes wide each.
    bytes = patched(patched(bytes, end + 8, 5, 2), end + 10, 5, 2);
    return patched(patched(bytes, record + 24, 300'000, 8), record + 32, 300'000, 8);
  };
  const Patch plainCountFiveOver300kRecords = [](std::string bytes) {
    // The end record is kept aside while the file is cut back to the end of its directory. The
    // fillers are then added there, so they extend the directory, and the record goes back on
    // last.
    std::string end = bytes.substr(endRecord(bytes));
    bytes.resize(endRecord(bytes));
    // A directory record is 46 fixed bytes followed by the name. With the one-letter name that
    // makes 47, and the name length at offset 28 is set to 1 to match.
    std::string filler(47, '\0');  // a record of a one-letter name
    filler.replace(0, 4, "PK\x01\x02");
    filler = patched(filler, 28, 1, 2);
    filler[46] = 'f';
    for (int i = 0; i < 300'000; ++i) bytes += filler;
    // The directory size has to grow with it, by 300,000 times 47 or 14,100,000 bytes. The
    // directory then still reaches exactly to the end record, and the count of 5 is the one thing
    // that is off.
    end = patched(end, 12, readLE(end, 12, 4) + 300'000 * filler.size(), 4);
    return bytes + patched(patched(end, 8, 5, 2), 10, 5, 2);
  };
  // Used as the data of a stored entry, so its signature stands in the file byte for byte;
  // deflating could hide it. The archive is small, which puts it within the tail that is searched
  // for end records.
  std::string strayEnd(22, '\0');  // an end record inside the data, claiming 60,000 entries
  strayEnd.replace(0, 4, "PK\x05\x06");
  strayEnd = patched(patched(patched(strayEnd, 8, 60'000, 2), 10, 60'000, 2), 12, 10, 4);

  // No limits are passed in this test, so the caps come from the Settings. The three cases about
  // claimed counts hold as long as zipMaxEntries is below 60,000.
  for (const Case& c : {
           Case{"stored, longer than declared", shaped(stored, 5, crcOfFirst5)},
           Case{"deflated, longer than declared", shaped(deflated, 5, crcOfFirst5)},
           Case{"zip64 everywhere, longer than declared", shaped(deflated, 5, crcOfFirst5, Zip64::sizesAndOffsets)},
           Case{"data descriptor, longer than declared", shaped(stored, 5, crcOfFirst5, Zip64::none, true)},
           Case{"stored, shorter, CRC of the data", shaped(stored, 40, std::nullopt)},
           Case{"stored, shorter, wrong CRC", shaped(stored, 40, 0xDEADBEEF)},
           Case{"deflated, shorter, CRC of the data", shaped(deflated, 38, std::nullopt)},
           Case{"deflated, shorter, wrong CRC", shaped(deflated, 100, 0xDEADBEEF)},
           Case{"zip64 sizes, shorter", shaped(stored, 40, std::nullopt, Zip64::sizes)},
           Case{"zip64 sizes, deflated, shorter", shaped(deflated, 100, std::nullopt, Zip64::sizes)},
           Case{"stored, wrong CRC", shaped(stored, std::nullopt, 0xDEADBEEF)},
           Case{"deflated, wrong CRC", shaped(deflated, std::nullopt, 0xDEADBEEF)},
           Case{"data descriptor, wrong CRC", shaped(deflated, std::nullopt, 0xDEADBEEF, Zip64::sizes, true)},
           Case{"understated size", zipLying("bad.txt", big, std::nullopt, 100)},
           Case{"deflated, junk after the stream inside its compressed size", withPayload(deflated, stream + junk)},
           Case{"data descriptor, junk after the stream inside its compressed size",
                withPayload(deflated, stream + junk, true)},
           Case{"deflated, the compressed size cuts the stream", withPayload(deflated, stream.substr(0, stream.size() - 4))},
           Case{"the AES marker (method 99) without its field", withMethod(deflated, 99)},
           Case{"bzip2 (method 12)", withMethod(deflated, 12)},
           Case{"plain count 5, zip64 end record claiming 300,000", streamed, ziperror::kTooManyEntries,
                plainCountFiveZip64Claims300k},
           Case{"plain count 5 over a directory of 300,000 records", deflated, ziperror::kTooManyEntries,
                plainCountFiveOver300kRecords},
           Case{"an earlier end record in the tail claiming 60,000", zipStored("bad.txt", strayEnd),
                ziperror::kTooManyEntries},
       }) {
    SCOPED_TRACE(c.what);
    writeZip(archive_, {zipEntry("good.txt", "good"), zipEntry("sub/x.txt", "x"), c.entry});
    // The patch needs the finished file, as its offsets are counted from the end. It runs before
    // the extraction and replaces the archive under the same name.
    if (c.patch) writeFile(archive_, c.patch(readFile(archive_)));
    // Files with the names of a bad and of a good entry. The good one matters most: its new
    // version was fine, yet the old bytes have to stay because the archive as a whole failed.
    writeFile(destination_ + "/bad.txt", "old bad");
    writeFile(destination_ + "/good.txt", "old good");
    expectFails(Zip::unzipFile(archive_, destination_), c.code);
    EXPECT_EQ(tree(), with({"cache/campaign/bad.txt", "cache/campaign/good.txt"}));
    EXPECT_EQ(readFile(destination_ + "/bad.txt"), "old bad");
    EXPECT_EQ(readFile(destination_ + "/good.txt"), "old good");
  }
}

// Zip64 fields (as "zip -fz" writes them, and with offsets and a zip64 end record as streaming
// writers do) and data descriptors, stored and deflated: read, and judged by their real sizes.
TEST_F(ZipTest, ReadsZip64FieldsAndDataDescriptors) {
  const auto shaped = [](ZipEntryShape entry, Zip64 zip64, bool dataDescriptor) {
    entry.zip64 = zip64;
    entry.dataDescriptor = dataDescriptor;
    return entry;
  };
  struct Case {
    const char* what;
    Zip64 zip64;
    bool dataDescriptor;
  };
  const std::string text(70'000, 't');
  // At most 10 entries and 1 MiB in total. The first archive has four entries and about 70,000
  // bytes and fits; the second holds 2 MiB and doesn't.
  const Zip::Limits limits{10, 1 << 20};
  for (const Case& c : {Case{"zip64 sizes", Zip64::sizes, false},
                        Case{"zip64 sizes and offsets, zip64 end record", Zip64::sizesAndOffsets, false},
                        Case{"data descriptors", Zip64::none, true},
                        Case{"data descriptors with zip64 sizes", Zip64::sizes, true},
                        Case{"streamed: zip64 everywhere with data descriptors", Zip64::sizesAndOffsets, true}}) {
    SCOPED_TRACE(c.what);
    const std::string out = destination_ + "/out";
    // Without this the files of the previous layout would still be there, and the reads below
    // could pass on them.
    fs::remove_all(out);
    writeZip(archive_, {zipEntry("plain.txt", "plain"), shaped(zipStored("stored64.txt", "stored"), c.zip64, c.dataDescriptor),
                        shaped(zipEntry("sub/deflated64.txt", text), c.zip64, c.dataDescriptor),
                        shaped(zipFolder("empty/"), c.zip64, c.dataDescriptor)});
    ASSERT_EQ(failure(Zip::unzipFile(archive_, out, limits)), "");
    EXPECT_EQ(readFile(out + "/plain.txt"), "plain");
    EXPECT_EQ(readFile(out + "/stored64.txt"), "stored");
    EXPECT_EQ(readFile(out + "/sub/deflated64.txt"), text);
    EXPECT_TRUE(fs::is_directory(out + "/empty"));

    // The caps judge the real sizes.
    writeZip(archive_, {shaped(zipEntry("big.bin", std::string(2 << 20, '\0')), c.zip64, c.dataDescriptor)});
    // The 2 MiB of zeros shrink to very little, so a check of the compressed size would let them
    // through. A header form whose real size went unread would do the same.
    expectFails(Zip::unzipFile(archive_, destination_ + "/big", limits), ziperror::kTooLarge);
  }
  EXPECT_FALSE(fs::exists(destination_ + "/big"));
}

TEST_F(ZipTest, CapsOnEntriesAndSize) {
  // Three entries and 1 MiB. The first archive has exactly three and passes, the next has four and
  // fails, so the cap itself is still allowed.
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
  // Each is 600,000 bytes and would fit under 1,048,576 alone; together they are 1,200,000. The
  // cap is on the sum over the archive, not on a single entry.
  writeZip(archive_, {zipEntry("a", std::string(600'000, 'a')), zipEntry("b", std::string(600'000, 'b'))});
  expectFails(Zip::unzipFile(archive_, destination_, limits), ziperror::kTooLarge);
}

// The count an archive's end record claims is judged before its directory is read in (which
// costs memory per entry), in the plain end record and in the zip64 one.
TEST_F(ZipTest, AnArchiveClaimingTooManyEntriesIsRefusedByItsOwnCount) {
  const Zip::Limits limits{10, 1 << 20};
  writeZip(archive_, {zipEntry("a.txt", "a")});
  std::string plain = readFile(archive_);
  const std::size_t end = plain.size() - 22;
  // The archive really has one entry, far below the cap of 10. The refusal can therefore come only
  // from the 60,000 it claims, not from counting what is there.
  writeFile(archive_, patched(patched(plain, end + 8, 60'000, 2), end + 10, 60'000, 2));
  expectFails(Zip::unzipFile(archive_, destination_, limits), ziperror::kTooManyEntries);

  ZipEntryShape streamed = zipEntry("a.txt", "a");
  streamed.zip64 = Zip64::sizesAndOffsets;
  writeZip(archive_, {streamed});
  std::string zip64 = readFile(archive_);
  const std::size_t record = zip64.size() - 22 - 20 - 56;
  // A billion entries fits the eight-byte fields of the zip64 record but not the two-byte ones of
  // the plain record. Code that looked at the plain count alone would miss it.
  writeFile(archive_, patched(patched(zip64, record + 24, 1'000'000'000, 8), record + 32, 1'000'000'000, 8));
  expectFails(Zip::unzipFile(archive_, destination_, limits), ziperror::kTooManyEntries);
  EXPECT_EQ(tree(), untouched_);
}

TEST_F(ZipTest, CapsComeFromTheSettings) {
  auto values = platform::Settings::get();
  // Two entries against a cap of one. The call passes no limits, so the new value is picked up
  // from the Settings at the time of the call.
  values.zipMaxEntries = 1;
  platform::Settings::set(values);
  writeZip(archive_, {zipEntry("1", "a"), zipEntry("2", "b")});
  expectFails(Zip::unzipFile(archive_, destination_), ziperror::kTooManyEntries);

  values.zipMaxEntries = 10;
  // The same archive with the entry cap raised out of the way: its two entries hold one byte each,
  // and 2 bytes are over a total of 1.
  values.zipMaxTotalBytes = 1;
  platform::Settings::set(values);
  expectFails(Zip::unzipFile(archive_, destination_), ziperror::kTooLarge);
}

TEST_F(ZipTest, OnlyZipAndCbzFilesAreOpened) {
  writeZip(archive_, {zipEntry("in.txt", "in")});
  const std::string cbz = destination_ + "/comic.cbz";
  fs::copy_file(archive_, cbz);
  EXPECT_EQ(failure(Zip::unzipFile(cbz, destination_ + "/cbz")), "");

  // Each is a copy of a good archive, so the refusal rests on the name alone. The ending is
  // matched with its case, it must come last, and a name that is nothing but ".zip" doesn't count.
  for (const char* name : {"bundle.txt", "bundle", "bundle.ZIP", "bundle.zip.part", ".zip", "zip"}) {
    SCOPED_TRACE(name);
    const std::string path = destination_ + "/" + name;
    fs::copy_file(archive_, path, fs::copy_options::overwrite_existing);
    expectFails(Zip::unzipFile(path, destination_ + "/other"), ziperror::kUnsupportedFileType);
  }
  EXPECT_FALSE(fs::exists(destination_ + "/other"));
}

TEST_F(ZipTest, FilesThatAreNotArchives) {
  // What a failed download can leave behind: an error page saved under the archive's name. The
  // name passes, so it is the content that has to be rejected.
  writeFile(destination_ + "/page.zip", "<html>404 Not Found</html>");
  expectFails(Zip::unzipFile(destination_ + "/page.zip", destination_), ziperror::kCannotOpenArchive);
  expectFails(Zip::unzipFile(destination_ + "/missing.zip", destination_), ziperror::kCannotOpenArchive);
  writeFile(destination_ + "/empty-download.zip", "");
  expectFails(Zip::unzipFile(destination_ + "/empty-download.zip", destination_), ziperror::kCannotOpenArchive);
  fs::create_directory(destination_ + "/folder.zip");
  expectFails(Zip::unzipFile(destination_ + "/folder.zip", destination_), ziperror::kCannotOpenArchive);

  writeZip(archive_, {zipEntry("a.txt", std::string(10'000, 'a')), zipEntry("b.txt", "b")});
  const std::string whole = readFile(archive_);
  // A zip file has its directory at the end, so the first half has lost it. The test asks just for
  // some error, not for a particular code.
  writeFile(destination_ + "/cut.zip", whole.substr(0, whole.size() / 2));
  EXPECT_TRUE(Zip::unzipFile(destination_ + "/cut.zip", destination_));
}

// Archives made by real tools, driven through the shell. Skipped where a tool is missing.
class ZipToolTest : public ZipTest {
 protected:
  // Asks the shell whether it can find the tool and drops the output. A status of 0 means found; a
  // missing tool leads to a skip, not to a failure.
  static bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }
  static int run(const std::string& command) { return std::system(command.c_str()); }
};

TEST_F(ZipToolTest, PythonZipfileArchives) {
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  const std::string script = root_ + "/make.py";
  writeFile(script, R"PY(
import io, stat, sys, zipfile
good, traversal, link, streamed = sys.argv[1:5]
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
# Written to a pipe-like stream: data descriptors, and zip64 sizes where asked for.
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(streamed, "wb") as f, zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("index.html", "w", force_zip64=True) as e: e.write(b"<html>streamed</html>")
    with z.open("js/app.js", "w") as e: e.write(b"y" * 100000)
)PY");
  const std::string traversal = destination_ + "/traversal.zip";
  const std::string link = destination_ + "/link.zip";
  const std::string streamed = destination_ + "/streamed.zip";
  // The order of the arguments must match the script, which unpacks them as good, traversal, link,
  // streamed; archive_ takes the place of good.
  ASSERT_EQ(run("python3 " + script + " " + archive_ + " " + traversal + " " + link + " " + streamed), 0);

  ASSERT_EQ(failure(Zip::unzipFile(archive_, destination_)), "");
  EXPECT_EQ(readFile(destination_ + "/index.html"), "<html>python</html>");
  EXPECT_EQ(readFile(destination_ + "/static/js/app.js"), std::string(100000, 'x'));
  EXPECT_TRUE(fs::is_directory(destination_ + "/static/empty"));
  EXPECT_EQ(readFile(destination_ + "/caf\xc3\xa9/men\xc3\xbc.txt"), "unicode");
  EXPECT_EQ(fs::file_size(destination_ + "/stored.bin"), 256u);

  ASSERT_EQ(failure(Zip::unzipFile(streamed, destination_ + "/streamed")), "");
  EXPECT_EQ(readFile(destination_ + "/streamed/index.html"), "<html>streamed</html>");
  EXPECT_EQ(readFile(destination_ + "/streamed/js/app.js"), std::string(100000, 'y'));

  expectFails(Zip::unzipFile(traversal, destination_), ziperror::kUnsafeEntry);
  expectFails(Zip::unzipFile(link, destination_), ziperror::kUnsafeEntry);
  // From root_/cache/campaign, "../../" leads to root_ itself. The folder in between is checked as
  // well, in case just one of the two steps was taken.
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
  // A link that goes only into the archive made with -y, which stores links as links. The plain
  // archive names index.html and assets and so stays free of it.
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
  // The same sources as the plain archive, so the same files must come out: zip64 size fields
  // alone are no ground for a refusal.
  ASSERT_EQ(failure(Zip::unzipFile(zip64, out64)), "");
  EXPECT_EQ(readFile(out64 + "/index.html"), "<html>zip</html>");
  EXPECT_EQ(readFile(out64 + "/assets/img/logo.svg"), "<svg/>");

  expectFails(Zip::unzipFile(withLink, destination_ + "/link-out"), ziperror::kUnsafeEntry);
  EXPECT_FALSE(fs::exists(destination_ + "/link-out/passwd-link"));
  // An encrypted entry has an error code of its own, so a caller can tell it from a damaged one.
  expectFails(Zip::unzipFile(locked, destination_ + "/locked-out"), ziperror::kEncryptedEntry);
}

}  // namespace
}  // namespace ziptests

// Unpacking update archives: entries and links that would land outside the folder, and archives
// that unpack to more than the cap, are refused before anything is written.
#include "updater/zip_archive.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"
#include "zip_fixture.h"

namespace kestol::updater::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary dir, and the archive itself lives at dir/package.zip beside the
// unpack folder.
class ZipArchive : public ::testing::Test {
 protected:
  // The folder the archive unpacks into sits one level below `dir`, so that a slip upwards
  // would land in `dir` where the test can see it.
  fs::path folder() {
    // create_directories does nothing when the folder exists, so the loop in the refusal test
    // reuses the same work folder.
    fs::path path = dir / "work";
    fs::create_directories(path);
    return path;
  }
  // Lists everything under dir except the archive. A result of exactly {dir/work} therefore means
  // nothing was unpacked and nothing escaped upwards.
  std::vector<fs::path> written() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      if (entry.path().filename() != "package.zip") found.push_back(entry.path());
    return found;
  }

  TempDir dir;
};

// The "./docs//readme.txt" entry must collapse to docs/readme.txt. Both links stay inside:
// "docs/setup" resolves "../setup.exe" from docs, so it reaches work/setup.exe.
TEST_F(ZipArchive, UnpacksFilesFoldersAndInsideLinks) {
  fs::path archive = dir / "package.zip";
  make_zip(archive, {{"setup.exe", "MZ setup"},
                     {"./docs//readme.txt", "read me"},
                     {"empty/", ""},
                     {"docs/latest", "readme.txt", true},
                     {"docs/setup", "../setup.exe", true}});
  // The cap is 1000 bytes of unpacked content, far above what these entries hold.
  auto done = extract_zip(archive, folder(), 1000);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read_file(dir / "work/setup.exe"), "MZ setup");
  EXPECT_EQ(read_file(dir / "work/docs/readme.txt"), "read me");
  EXPECT_TRUE(fs::is_directory(dir / "work/empty"));
  EXPECT_EQ(read_file(dir / "work/docs/latest"), "read me");
  EXPECT_EQ(read_file(dir / "work/docs/setup"), "MZ setup");
}

TEST_F(ZipArchive, RefusesEntriesThatLandOutsideBeforeWritingAnything) {
  // A harmless setup.exe comes first in each archive. If the bad entry were refused only after
  // earlier entries were written, setup.exe would show up in written().
  const std::vector<std::vector<ZipEntry>> archives = {
      {{"setup.exe", "MZ"}, {"../evil.exe", "MZ"}},
      {{"setup.exe", "MZ"}, {"docs/../../evil.exe", "MZ"}},
      {{"setup.exe", "MZ"}, {"docs\\..\\..\\evil.exe", "MZ"}},
      {{"setup.exe", "MZ"}, {"/tmp/evil.exe", "MZ"}},
      {{"setup.exe", "MZ"}, {"\\evil.exe", "MZ"}},
      {{"setup.exe", "MZ"}, {"C:/evil.exe", "MZ"}},
      {{"setup.exe", "MZ"}, {"C:evil.exe", "MZ"}},
      {{"setup.exe", "MZ"}, {"setup.exe:hidden", "MZ"}},
      {{"setup.exe", "MZ"}, {"..", "MZ"}},
      {{"setup.exe", "MZ"}, {"out", "/etc", true}},
      {{"setup.exe", "MZ"}, {"out", "..", true}},
      {{"setup.exe", "MZ"}, {"docs/out", "../../evil.exe", true}},
      {{"setup.exe", "MZ"}, {"docs/out", "sub/../../..", true}},
      {{"setup.exe", "MZ"}, {"out", "C:\\Windows", true}},
      {{"setup.exe", "MZ"}, {"out", "", true}},
  };
  for (const auto& entries : archives) {
    fs::path archive = dir / "package.zip";
    make_zip(archive, entries);
    auto done = extract_zip(archive, folder(), 1000);
    // The refusing message must name the offending entry, which is always the last one.
    const std::string& name = entries.back().name;
    ASSERT_FALSE(done) << name;
    EXPECT_NE(done.error().message.find("outside its folder"), std::string::npos)
        << done.error().message;
    EXPECT_NE(done.error().message.find(name), std::string::npos) << done.error().message;
    EXPECT_EQ(written(), std::vector<fs::path>{dir / "work"}) << name;
  }
}

// "into" is a link to sub, so a write through it would land as sub/setup.exe. The extractor must
// refuse instead.
TEST_F(ZipArchive, NeverWritesThroughALink) {
  fs::path archive = dir / "package.zip";
  make_zip(archive, {{"sub/", ""}, {"into", "sub", true}, {"into/setup.exe", "MZ"}});
  auto done = extract_zip(archive, folder(), 1000);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().message.find("through a link"), std::string::npos) << done.error().message;
  EXPECT_FALSE(fs::exists(dir / "work/sub/setup.exe"));
}

// The two entries total 1200 bytes, over the cap of 1000, so nothing may be written. A cap of
// exactly 1200 succeeds, which shows a total equal to the cap is allowed.
TEST_F(ZipArchive, RefusesAnArchiveAboveTheCap) {
  fs::path archive = dir / "package.zip";
  make_zip(archive, {{"a.bin", std::string(600, 'a')}, {"b.bin", std::string(600, 'b')}});
  auto done = extract_zip(archive, folder(), 1000);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "the update archive unpacks to more than 1000 bytes");
  EXPECT_EQ(written(), std::vector<fs::path>{dir / "work"});
  EXPECT_TRUE(extract_zip(archive, folder(), 1200));
}

// Rewrites every uncompressed size the archive declares (local and central headers).
void declare_size(const fs::path& archive, std::uint32_t size) {
  // Little-endian patch: byte i of the field gets size >> (8*i), so 10 becomes 0A 00 00 00. Offset
  // 22 past a local-header signature and offset 24 past a central-header signature are the
  // uncompressed-size fields in the ZIP format.
  std::string bytes = read_file(archive);
  auto patch = [&](std::string_view signature, std::size_t offset) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 1)) {
      for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>(size >> (8 * i));
    }
  };
  patch(std::string_view("PK\x03\x04", 4), 22);
  patch(std::string_view("PK\x01\x02", 4), 24);
  write_file(archive, bytes);
}

// The archive holds 100000 bytes but declares 10. The extractor must stop on the bytes it actually
// inflates. A partial file may remain, but never more than the cap.
TEST_F(ZipArchive, CountsTheBytesThatArriveNotTheSizesDeclared) {
  fs::path archive = dir / "package.zip";
  make_zip(archive, {{"bomb.bin", std::string(100000, 'x')}});
  declare_size(archive, 10);
  auto done = extract_zip(archive, folder(), 1000);
  ASSERT_FALSE(done);
  EXPECT_FALSE(done.error().message.empty());
  if (fs::exists(dir / "work/bomb.bin")) {
    EXPECT_LE(fs::file_size(dir / "work/bomb.bin"), 1000u);
  }
}

// Only the local-header signature followed by junk. The message must carry the fixed prefix, with
// the zip reader's own text after it.
TEST_F(ZipArchive, ABrokenArchiveGivesTheReadersText) {
  fs::path archive = dir / "package.zip";
  using namespace std::string_literals;
  write_file(archive, "PK\x03\x04 not really an archive"s);
  auto done = extract_zip(archive, folder(), 1000);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message.starts_with("could not open the update archive: "))
      << done.error().message;
}

}  // namespace
}  // namespace kestol::updater::testing

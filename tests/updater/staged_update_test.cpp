// The staged update: the package downloaded into a private folder, verified again from the file,
// and removed with the staged update unless it is kept for an installer.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "support.h"
#include "updater/minisign.h"
#include "updater/updater.h"
#include "updater_steps.h"

namespace kestol::updater::testing {
namespace {

using json = nlohmann::json;

class StagedUpdateTest : public ::testing::Test {
 protected:
  StagedUpdate stage(const std::string& signature_file) {
    server.route("/kestol.exe", Route{200, std::string(package.begin(), package.end())});
    json feed = {{"version", "0.1.3"},
                 {"url", server.url("/kestol.exe")},
                 {"signature", encode_base64(signature_file)}};
    server.route("/feed", Route{200, feed.dump(), "application/json"});
    // Each step's failure ends the case with its own text; nothing is used that is not there.
    auto staged = download(test_settings({server.url("/feed")}, world().key.pubkey()));
    if (!staged) throw std::runtime_error(staged.error().message);
    return std::move(*staged);
  }

  Bytes package = [] {
    Bytes bytes(200 * 1024);
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
  }();
  Server server;
};

TEST_F(StagedUpdateTest, PackageLiesHashedInAFolderOnlyItsUserCanReach) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    StagedUpdate staged = stage(world().key.sign(package, "version:0.1.3", legacy));
    EXPECT_EQ(staged.descriptor().version, "0.1.3");
    EXPECT_EQ(read_file(staged.package_path()), std::string(package.begin(), package.end()));
    EXPECT_EQ(staged.package_path().parent_path(), staged.folder());
    EXPECT_EQ(staged.package_size(), package.size());
    EXPECT_EQ(staged.folder().parent_path(), std::filesystem::temp_directory_path());

    std::string name = staged.folder().filename().string();
    ASSERT_TRUE(name.starts_with("케스톨-0.1.3-updater-")) << name;
    EXPECT_EQ(name.size(), std::string("케스톨-0.1.3-updater-").size() + 6);
    struct stat status {};
    ASSERT_EQ(stat(staged.folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700);

    PackageHash hash;
    crypto_generichash(hash.data(), hash.size(), package.data(), package.size(), nullptr, 0);
    EXPECT_EQ(staged.package_hash(), hash);
    auto verified = staged.verify();
    EXPECT_TRUE(verified) << verified.error().message;
  }
}

TEST_F(StagedUpdateTest, VerifyingAgainRefusesAFileThatChanged) {
  const std::string changed = "the staged update package has changed since it was downloaded";
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    StagedUpdate staged = stage(world().key.sign(package, "version:0.1.3", legacy));
    Bytes altered = package;
    altered[altered.size() / 3] ^= 1;
    write_file(staged.package_path(), std::string(altered.begin(), altered.end()));
    auto verified = staged.verify();
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, changed);

    write_file(staged.package_path(), std::string(package.begin(), package.end()) + "x");
    verified = staged.verify();
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, changed);

    std::filesystem::remove(staged.package_path());
    verified = staged.verify();
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, "the update package " + staged.package_path().string() +
                                            " cannot be read: it cannot be opened");
  }
}

TEST_F(StagedUpdateTest, FolderGoesWithTheStagedUpdate) {
  const std::string signature = world().key.sign(package, "version:0.1.3");
  std::filesystem::path removed;
  {
    std::optional<StagedUpdate> staged(stage(signature));
    removed = staged->folder();
    // Moving hands the folder over; the moved-from update removes nothing.
    StagedUpdate moved = std::move(*staged);
    staged.reset();
    EXPECT_TRUE(std::filesystem::exists(moved.package_path()));
    // Replacing a staged update discards the earlier one's folder.
    StagedUpdate other = stage(signature);
    std::filesystem::path other_folder = other.folder();
    moved = std::move(other);
    EXPECT_FALSE(std::filesystem::exists(removed));
    removed = other_folder;
  }
  EXPECT_FALSE(std::filesystem::exists(removed));

  // Removed at once, for a process that ends without destroying it; the folder goes only once.
  {
    StagedUpdate staged = stage(signature);
    removed = staged.folder();
    EXPECT_TRUE(staged.remove_files());
    EXPECT_FALSE(std::filesystem::exists(removed));
    std::filesystem::create_directory(removed);
  }
  EXPECT_TRUE(std::filesystem::exists(removed));
  std::filesystem::remove(removed);
}

// What earlier updates left in the temporary folder goes at a later start: the folders of this
// program's updates to a version no newer than the running one. Anything else stays.
TEST(EarlierUpdateFoldersTest, RemovesThisProgramsFoldersOfVersionsNoNewerThanTheRunningOne) {
  struct Case {
    std::string name;
    std::string folder;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"the download of the running version", "케스톨-0.1.3-updater-a1B2c3", true},
      {"the folder an installer of an older version ran from", "케스톨-0.1.2-updater-ZZZZZZ", true},
      {"a pre-release of the running version", "케스톨-0.1.3-beta.1-updater-abcdef", true},
      {"a newer version being downloaded", "케스톨-0.1.4-updater-abcdef", false},
      {"another program's", "다른앱-0.1.2-updater-abcdef", false},
      {"a program whose name only starts the same", "케스톨X-0.1.2-updater-abcdef", false},
      {"no version", "케스톨--updater-abcdef", false},
      {"not a version", "케스톨-latest-updater-abcdef", false},
      {"a random part too short", "케스톨-0.1.2-updater-abcde", false},
      {"a random part of other characters", "케스톨-0.1.2-updater-abc.ef", false},
      {"no random part", "케스톨-0.1.2-updater-", false},
  };
  const std::filesystem::path temp = ::testing::TempDir() + "earlier-update-folders";
  std::filesystem::remove_all(temp);
  for (const Case& c : cases) {
    std::filesystem::create_directories(temp / c.folder);
    std::ofstream(temp / c.folder / "package") << "bytes";
  }
  // A file with such a name is no folder of an update.
  std::ofstream(temp / "케스톨-0.1.2-updater-file00") << "bytes";

  auto current = Version::parse("0.1.3");
  ASSERT_TRUE(current);
  EXPECT_TRUE(remove_earlier_update_folders(temp, "케스톨", *current).empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(temp / c.folder), !c.removed);
  }
  EXPECT_TRUE(std::filesystem::exists(temp / "케스톨-0.1.2-updater-file00"));
  std::filesystem::remove_all(temp);
}

}  // namespace
}  // namespace kestol::updater::testing

// The staged update: the package downloaded into a private folder, verified again from the file,
// and removed with the staged update unless it is kept for an installer.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support.h"
#include "updater/minisign.h"
#include "updater/updater.h"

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
    auto updater = obtain(test_settings({server.url("/feed")}, world().key.pubkey()));
    EXPECT_TRUE(updater);
    auto update = updater->check();
    EXPECT_TRUE(update && *update);
    auto staged = updater->download(**update);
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
    EXPECT_EQ(staged.verify().error().message, changed);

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
    staged.remove_files();
    EXPECT_FALSE(std::filesystem::exists(removed));
    std::filesystem::create_directory(removed);
  }
  EXPECT_TRUE(std::filesystem::exists(removed));
  std::filesystem::remove(removed);
}

}  // namespace
}  // namespace kestol::updater::testing

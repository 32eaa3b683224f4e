// The installation step at exit on this system: a staged update is taken out, verified again and
// refused with the installation warning (Linux builds are updated by the package manager); a
// tampered one fails its verification; a poisoned lock installs and records nothing.
#include "lib/install_step.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support.h"
#include "updater/minisign.h"

namespace kestol {
namespace {

namespace fixtures = updater::testing;
using log::Level;

constexpr std::string_view REFUSED =
    "업데이트 설치 실패: this build installs no update packages itself; the system's package "
    "manager updates it";

class InstallStep : public ::testing::Test {
 protected:
  // A package staged the real way: a signed feed and package served on loopback HTTPS, checked
  // and downloaded by the updater.
  updater::StagedUpdate staged_update() {
    fixtures::Bytes package(32 * 1024);
    randombytes_buf(package.data(), package.size());
    package[0] = 'M';
    package[1] = 'Z';
    std::string signature = fixtures::world().key.sign(package, "timestamp:1\tversion:0.1.3");
    server.route("/kestol.exe", {200, std::string(package.begin(), package.end())});
    nlohmann::json feed = {{"version", "0.1.3"},
                           {"url", server.url("/kestol.exe")},
                           {"signature", updater::encode_base64(signature)}};
    server.route("/feed", {200, feed.dump(), "application/json"});
    auto updater = updater::obtain(
        fixtures::test_settings({server.url("/feed")}, fixtures::world().key.pubkey()));
    if (!updater) throw std::runtime_error(updater.error().message);
    auto update = updater->check();
    if (!update || !*update) throw std::runtime_error("no update offered");
    auto staged = updater->download(**update);
    if (!staged) throw std::runtime_error(staged.error().message);
    return std::move(*staged);
  }

  std::vector<fixtures::LogCapture::Entry> records() const { return log.entries(); }
  std::vector<fixtures::LogCapture::Entry> program_records() const {
    std::vector<fixtures::LogCapture::Entry> found;
    for (auto& entry : log.entries())
      if (entry.target == log::PROGRAM_TARGET) found.push_back(entry);
    return found;
  }

  fixtures::Server server;
  fixtures::LogCapture log;
  PendingUpdate pending;
  int cleaned_up = 0;
  std::function<void()> clean_up = [this] { ++cleaned_up; };
};

TEST_F(InstallStep, NothingStagedDoesNothing) {
  install_pending_update(pending, clean_up);
  EXPECT_TRUE(program_records().empty());
  EXPECT_EQ(cleaned_up, 0);
}

TEST_F(InstallStep, AStagedUpdateIsVerifiedThenRefusedOnThisSystem) {
  updater::StagedUpdate staged = staged_update();
  std::filesystem::path folder = staged.folder();
  ASSERT_TRUE(pending.stage(std::move(staged)));

  install_pending_update(pending, clean_up);
  EXPECT_EQ(program_records(),
            (std::vector<fixtures::LogCapture::Entry>{
                {Level::Warn, std::string(log::PROGRAM_TARGET), std::string(REFUSED)}}));
  EXPECT_EQ(cleaned_up, 0);  // no installer was about to start
  auto left = pending.take();
  ASSERT_TRUE(left);
  EXPECT_FALSE(*left);
  // The dropped update takes its files with it.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(InstallStep, ATamperedPackageFailsItsVerification) {
  updater::StagedUpdate staged = staged_update();
  std::string bytes = fixtures::read_file(staged.package_path());
  bytes[100] ^= 1;
  fixtures::write_file(staged.package_path(), bytes);
  ASSERT_TRUE(pending.stage(std::move(staged)));

  install_pending_update(pending, clean_up);
  EXPECT_EQ(program_records(),
            (std::vector<fixtures::LogCapture::Entry>{
                {Level::Warn, std::string(log::PROGRAM_TARGET),
                 "업데이트 설치 실패: the staged update package has changed since it was "
                 "downloaded"}}));
  EXPECT_EQ(cleaned_up, 0);
}

TEST_F(InstallStep, APoisonedLockInstallsAndRecordsNothing) {
  ASSERT_TRUE(pending.stage(staged_update()));
  EXPECT_THROW(pending.with_lock([](auto&) { throw std::runtime_error("failed under the lock"); }),
               std::runtime_error);
  install_pending_update(pending, clean_up);
  EXPECT_TRUE(program_records().empty());
  EXPECT_EQ(cleaned_up, 0);
}

}  // namespace
}  // namespace kestol

// The staged update behind its lock.
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/pending_update.h"

namespace kestol {
namespace {

// A staged update that names no files: nothing on disk is touched when it is dropped.
updater::StagedUpdate staged(const std::string& version) {
  updater::UpdateDescriptor descriptor;
  descriptor.version = version;
  return updater::StagedUpdate(std::move(descriptor), {}, "package", 3, {});
}

TEST(PendingUpdate, HoldsAtMostOneUpdateUntilTakenOut) {
  PendingUpdate pending;
  auto empty = pending.take();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);

  ASSERT_TRUE(pending.stage(staged("0.1.3")));
  ASSERT_TRUE(pending.stage(staged("0.1.4")));  // replaces the earlier one
  auto taken = pending.take();
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ((*taken)->descriptor().version, "0.1.4");
  EXPECT_EQ((*taken)->package_size(), 3u);
  auto again = pending.take();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST(PendingUpdate, AFailureWhileHoldingTheLockPoisonsIt) {
  PendingUpdate pending;
  ASSERT_TRUE(pending.stage(staged("0.1.3")));
  EXPECT_THROW(pending.with_lock([](auto&) { throw std::runtime_error("failed under the lock"); }),
               std::runtime_error);
  auto stage = pending.stage(staged("0.1.4"));
  ASSERT_FALSE(stage);
  EXPECT_TRUE(stage.error().starts_with("업데이트 잠금")) << stage.error();
  auto take = pending.take();
  ASSERT_FALSE(take);
  EXPECT_TRUE(take.error().starts_with("업데이트 잠금"));
}

}  // namespace
}  // namespace kestol

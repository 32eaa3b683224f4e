// What the update task does with a newer version, by the build's package kind and by whether the
// system starts installers itself.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "lib/update_task.h"

namespace kestol {
namespace {

struct Case {
  const char* name;
  const char* package_kind;
  bool installers_supported;
  UpdateAction action;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class UpdateActionTest : public ::testing::TestWithParam<Case> {};

TEST_P(UpdateActionTest, FollowsThePackageKind) {
  const Case& c = GetParam();
  EXPECT_EQ(update_action(c.package_kind, c.installers_supported), c.action);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UpdateActionTest,
    ::testing::Values(
        // The package manager owns what a deb or rpm package installed.
        Case{"deb_without_installers", "deb", false, UpdateAction::RecordOnly},
        Case{"rpm_without_installers", "rpm", false, UpdateAction::RecordOnly},
        // A build packaged as nothing, or as a file the user keeps, downloads as before.
        Case{"unpackaged_without_installers", "unknown", false, UpdateAction::Download},
        Case{"appimage_without_installers", "appimage", false, UpdateAction::Download},
        // Windows starts its installers.
        Case{"nsis_with_installers", "nsis", true, UpdateAction::Download},
        Case{"msi_with_installers", "msi", true, UpdateAction::Download},
        Case{"deb_with_installers", "deb", true, UpdateAction::Download}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestol

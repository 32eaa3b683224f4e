// The address library's host names in the Windows build, under Wine: the table the Linux tests
// run too, with the system's IdnToAscii converting international names. Where its answer differs
// from ICU's, the table carries the Windows answer, and that is what is expected here.
#include <gtest/gtest.h>

#include <string>

#include "host_cases.h"
#include "url/url.h"

namespace {

using kestol::url::Url;
using kestol::url::test::HostCase;

class HostNames : public testing::TestWithParam<HostCase> {};

TEST_P(HostNames, AsTheWindowsBuildConvertsThem) {
  const HostCase& c = GetParam();
  const auto& answer = c.on_windows.value_or(c.answer);
  auto url = Url::parse(c.address);
  if (answer.refused) {
    EXPECT_FALSE(url.has_value()) << "hostname " << url->hostname();
  } else {
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->hostname(), answer.hostname);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostNames, testing::ValuesIn(kestol::url::test::kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

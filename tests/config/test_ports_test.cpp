// The ports a test picks for a program built for tests: a port number replaces the configured
// port, anything else leaves the address as configured.
#include <gtest/gtest.h>

#include "config/test_ports.h"

namespace kestol::config {
namespace {

// Rows fix the edges of with_port: a port must be one to five ASCII digits with a value from 1 to
// 65535, so "08080" becomes 8080 while "000080" (six characters) and "0" leave the address alone.
// Only a port already written after the host is replaced: an address without one, or with a colon
// only in its path, stays as it is, and a bracketed host's port is the one after the closing
// bracket.
TEST(TestPorts, APortNumberReplacesTheConfiguredPortAndAnythingElseLeavesIt) {
  struct Case {
    const char* name;
    const char* address;
    const char* port;
    const char* expected;
  };
  const Case cases[] = {
      {"origin", "http://127.0.0.1:47801", "40123", "http://127.0.0.1:40123"},
      {"endpoint with a path", "https://127.0.0.1:47802/desktop/stable.json", "1",
       "https://127.0.0.1:1/desktop/stable.json"},
      {"highest port", "http://127.0.0.1:47801", "65535", "http://127.0.0.1:65535"},
      {"leading zeros", "http://127.0.0.1:47801", "08080", "http://127.0.0.1:8080"},
      {"not set", "http://127.0.0.1:47801", nullptr, "http://127.0.0.1:47801"},
      {"empty", "http://127.0.0.1:47801", "", "http://127.0.0.1:47801"},
      {"zero", "http://127.0.0.1:47801", "0", "http://127.0.0.1:47801"},
      {"too high", "http://127.0.0.1:47801", "65536", "http://127.0.0.1:47801"},
      {"six digits", "http://127.0.0.1:47801", "000080", "http://127.0.0.1:47801"},
      {"signed", "http://127.0.0.1:47801", "+80", "http://127.0.0.1:47801"},
      {"negative", "http://127.0.0.1:47801", "-80", "http://127.0.0.1:47801"},
      {"trailing text", "http://127.0.0.1:47801", "80x", "http://127.0.0.1:47801"},
      {"address without a port", "https://kestol.example/x.json", "80",
       "https://kestol.example/x.json"},
      {"bracketed host without a port", "http://[::1]/", "80", "http://[::1]/"},
      {"bracketed host", "http://[::1]:47801", "80", "http://[::1]:80"},
      {"colon only in the path", "https://kestol.example/a:b", "80", "https://kestol.example/a:b"},
  };
  // EXPECT_EQ does not stop the loop, so every row is checked in one run.
  for (const Case& c : cases) {
    // A failure names its row.
    SCOPED_TRACE(c.name);
    // The "not set" row hands with_port a null port.
    EXPECT_EQ(with_port(c.address, c.port), c.expected);
  }
}

}  // namespace
}  // namespace kestol::config

// Libraries the update task opens when it first needs them: what it says when one is missing or
// lacks a function, and that a bound function is the library's own.
#include "updater/runtime_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kestol::updater::testing {
namespace {

TEST(RuntimeLibrary, BindsTheLibrarysOwnFunction) {
  auto library = RuntimeLibrary::open("libc.so.6");
  ASSERT_TRUE(library) << library.error().message;
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(library->bind("strlen", length));
  EXPECT_EQ(length("케스톨"), 9u);
}

TEST(RuntimeLibrary, AMissingLibraryOrFunctionFailsWithTheLoadersTextNamingIt) {
  auto missing = RuntimeLibrary::open("libkestol-not-installed.so.1");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("libkestol-not-installed.so.1"), std::string::npos)
      << missing.error().message;
  EXPECT_EQ(library_failure_text("the HTTP client", Error{"libcurl.so.4: not found"}),
            "the HTTP client could not be loaded: libcurl.so.4: not found");

  auto library = RuntimeLibrary::open("libc.so.6");
  ASSERT_TRUE(library) << library.error().message;
  void (*function)() = nullptr;
  auto bound = library->bind("kestol_no_such_function", function);
  ASSERT_FALSE(bound);
  EXPECT_NE(bound.error().message.find("kestol_no_such_function"), std::string::npos)
      << bound.error().message;
  EXPECT_EQ(function, nullptr);
}

}  // namespace
}  // namespace kestol::updater::testing

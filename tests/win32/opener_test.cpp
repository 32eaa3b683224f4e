// The opener under Wine: ShellExecuteExW hands an address to the system, which (through Wine)
// runs the xdg-open found first in PATH: a stand-in that writes what it was given to
// $KESTOL_OPENED_FILE.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shell/backend.h"

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// What the stand-in has written so far; it appends one line per address.
std::string opened() {
  // Linux paths reach Windows programs on drive Z.
  std::ifstream file("Z:" + environment("KESTOL_OPENED_FILE"));
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Opener, HandsAnHttpsAddressToTheSystem) {
  ASSERT_FALSE(environment("KESTOL_OPENED_FILE").empty());
  const std::string address = "https://kestol.example/pricing?plan=team#faq";
  auto result = kestol::shell::open_with_default_handler(address);
  ASSERT_TRUE(result) << result.error().message;
  // The system starts the handler and returns; wait for the stand-in to have run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (opened().find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(opened(), address + "\n");
}

TEST(Opener, AFailureCarriesTheSystemsMessageAndCode) {
  auto result = kestol::shell::open_with_default_handler("C:\\kestol-missing\\nothing-here.txt");
  ASSERT_FALSE(result);
  const std::string& message = result.error().message;
  // The folder is missing: ERROR_PATH_NOT_FOUND.
  const std::string tail = " (os error 3)";
  ASSERT_GT(message.size(), tail.size()) << message;
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
}

}  // namespace

// The Windows system layer, run under Wine: the executable's path, the temporary folder and
// the roaming application-data folder as the system reports them.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "system/system.h"

namespace {

std::filesystem::path environment_path(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  return length ? std::filesystem::path(std::wstring(buffer, length)) : std::filesystem::path();
}

TEST(System, ExecutablePathIsThisProgram) {
  auto path = kestol::system::executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "system_tests.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

TEST(System, TempDirIsTheSystemsAndExists) {
  std::filesystem::path temp = kestol::system::temp_dir();
  EXPECT_TRUE(temp.is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(temp)) << temp.string();

  // GetTempPathW takes TMP first: a folder named there is the answer, spaces and all.
  std::filesystem::path chosen = temp / L"kestol temp \uD55C";
  std::filesystem::create_directories(chosen);
  std::wstring previous = environment_path(L"TMP").wstring();
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", chosen.c_str()));
  std::filesystem::path answer = kestol::system::temp_dir();
  SetEnvironmentVariableW(L"TMP", previous.empty() ? nullptr : previous.c_str());
  EXPECT_EQ(answer, chosen / L"");
  std::filesystem::remove(chosen);
}

TEST(System, ConfigDirIsRoamingAppData) {
  auto dir = kestol::system::config_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  EXPECT_TRUE(std::filesystem::equivalent(*dir, environment_path(L"APPDATA"))) << dir->string();
  EXPECT_EQ(dir->filename(), "Roaming");
}

}  // namespace

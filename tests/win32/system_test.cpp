// The Windows system layer, run under Wine: the executable's path, the temporary folder and
// the roaming application-data folder as the system reports them; paths, and the file
// operations over the system's UTF-16 calls, on real files.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "system/files.h"
#include "system/system.h"

namespace {

using kestol::system::Path;
namespace system = kestol::system;

// Answers an empty path when the variable is not set, since GetEnvironmentVariableW then answers a
// length of 0.
std::filesystem::path environment_path(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  return length ? std::filesystem::path(std::wstring(buffer, length)) : std::filesystem::path();
}

TEST(System, ExecutablePathIsThisProgram) {
  auto answer = kestol::system::executable_path();
  ASSERT_TRUE(answer) << answer.error();
  std::filesystem::path path = answer->native();
  EXPECT_TRUE(path.is_absolute());
  // The name of this test program, so the answer is the running executable and not some other
  // file.
  EXPECT_EQ(path.filename(), "system_tests.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST(System, TempDirIsTheSystemsAndExists) {
  std::filesystem::path temp = kestol::system::temp_dir().native();
  EXPECT_TRUE(temp.is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(temp)) << temp.string();

  // GetTempPathW takes TMP first: a folder named there is the answer, spaces and all.
  std::filesystem::path chosen = temp / L"kestol temp \uD55C";
  std::filesystem::create_directories(chosen);
  // The old TMP is saved before the test changes the process's environment; it is put back right
  // after the one call.
  std::wstring previous = environment_path(L"TMP").wstring();
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", chosen.c_str()));
  std::filesystem::path answer = kestol::system::temp_dir().native();
  // A null value removes TMP again, so a process that had no TMP ends without one.
  SetEnvironmentVariableW(L"TMP", previous.empty() ? nullptr : previous.c_str());
  // Appending an empty part adds the trailing backslash that GetTempPathW puts on its answer.
  EXPECT_EQ(answer, chosen / L"");
  std::filesystem::remove(chosen);
}

TEST(System, ConfigDirIsRoamingAppData) {
  auto answer = kestol::system::config_dir();
  ASSERT_TRUE(answer) << answer.error();
  std::filesystem::path dir = answer->native();
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // equivalent compares the folders on disk, so differences in case or separators between the two
  // spellings do not fail the test.
  EXPECT_TRUE(std::filesystem::equivalent(dir, environment_path(L"APPDATA"))) << dir.string();
  EXPECT_EQ(dir.filename(), "Roaming");
}

// The C++ library's own Windows paths answer each case as the program's paths must.
TEST(Path, PartsAsTheLibrarysPathsGiveThem) {
  // The cases take in drive roots, drive-relative paths, UNC shares, doubled and forward
  // separators, trailing separators, dot names, several extensions, Korean text and the empty
  // path.
  const std::vector<std::wstring> cases = {
      L"C:\\a\\b",
      L"C:\\a",
      L"C:\\",
      L"C:",
      L"C:a",
      L"a",
      L"a\\b\\",
      L"a\\\\b",
      L"a/b",
      L"C:\\a/b.txt",
      L"\\\\server\\share\\x",
      L"\\\\server\\share",
      L"\\\\server",
      L"\\a",
      L"file.tar.gz",
      L".profile",
      L"..",
      L".",
      L"name.",
      L"dir.d\\name",
      L"\uB0B4 \uAE30\uB85D\\\uD3F4\uB354.msi",
      L"",
      L"C:\\\\a",
      L"C:\\\\",
      L"\\\\\\a\\\\b",
      L"a\\\\",
  };
  for (const std::wstring& text : cases) {
    SCOPED_TRACE(system::utf8(Path(text)));
    // std::filesystem::path on Windows is the reference each answer is compared with.
    std::filesystem::path expected(text);
    Path path(text);
    EXPECT_EQ(path.parent_path().native(), expected.parent_path().native());
    EXPECT_EQ(path.filename().native(), expected.filename().native());
    EXPECT_EQ(path.extension().native(), expected.extension().native());
  }
}

TEST(Path, JoinsAsTheLibrarysPathsDo) {
  struct Case {
    const wchar_t* left;
    const wchar_t* right;
  };
  // These take in a left side with and without a trailing separator, a bare drive, an empty left
  // side, and right sides that are absolute or UNC, where the library's join replaces the left
  // side.
  const Case cases[] = {
      {L"C:\\a", L"b"}, {L"C:\\a\\", L"b"},  {L"C:\\a/", L"b"},
      {L"C:", L"b"},    {L"", L"b"},         {L"a", L"b\\c"},
      {L"a", L"C:\\b"}, {L"a", L"\\\\s\\t"}, {L"C:\\", L"\uB0B4 \uAE30\uB85D"},
  };
  for (const Case& join : cases) {
    SCOPED_TRACE(system::utf8(Path(join.left)) + " | " + system::utf8(Path(join.right)));
    EXPECT_EQ((Path(join.left) / Path(join.right)).native(),
              (std::filesystem::path(join.left) / join.right).native());
  }
}

TEST(Path, TextCrossesAsUtf8) {
  const std::string text = "C:\\\xEB\x82\xB4 \xEA\xB8\xB0\xEB\xA1\x9D\\a.json";
  Path path = system::from_utf8(text);
  // The UTF-8 bytes above become these UTF-16 units, and converting back gives the same bytes.
  EXPECT_EQ(path.native(), L"C:\\\uB0B4 \uAE30\uB85D\\a.json");
  EXPECT_EQ(system::utf8(path), text);
  // Ill-formed UTF-8 becomes U+FFFD rather than a path no one asked for.
  EXPECT_EQ(system::from_utf8("a\xFF").native(), L"a\uFFFD");
}

// A folder of its own in the temporary folder, with a Korean name, removed afterwards.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leftovers of an earlier run are removed first, since create_directory answers false for a
    // folder that already exists and the assertion would fail.
    folder_ = system::temp_dir() / Path(L"kestol files \uB0B4 \uAE30\uB85D");
    system::remove_all(folder_);
    std::error_code error;
    ASSERT_TRUE(system::create_directory(folder_, error)) << error.message();
  }
  void TearDown() override { system::remove_all(folder_); }

  // An ASSERT here only returns from this helper; the test goes on after a failed write.
  static void write(const Path& path, const std::string& contents) {
    std::FILE* file = system::open_file(path, "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(contents.data(), 1, contents.size(), file), contents.size());
    ASSERT_EQ(std::fclose(file), 0);
  }
  static std::string read(const Path& path) {
    std::FILE* file = system::open_file(path, "rb");
    // A marker text no test writes, so a missing file fails the comparisons visibly.
    if (!file) return "(none)";
    std::string contents;
    char buffer[256];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      contents.append(buffer, got);
    std::fclose(file);
    return contents;
  }
  // True for any entry, file or folder.
  static bool exists(const Path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  Path folder_;
};

TEST_F(Files, RenameReplacesTheTargetInOneStep) {
  Path target = folder_ / Path(L"\uBC30\uCE58.json");
  // The temporary name is the target's name plus ".tmp", in the same folder.
  Path temporary = target;
  temporary += Path(L".tmp");
  write(target, "old");
  write(temporary, "new");
  std::error_code error;
  system::rename_file(temporary, target, error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(read(target), "new");
  EXPECT_FALSE(exists(temporary));

  // A file that is not there moves nothing and says why; the target stays.
  system::rename_file(temporary, target, error);
  // The error carries the system's own code, compared here with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(error.value(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(read(target), "new");
}

TEST_F(Files, FoldersAreMadeOnceAndNotOverAFile) {
  std::error_code error;
  Path child = folder_ / Path(L"a");
  EXPECT_TRUE(system::create_directory(child, error));
  EXPECT_FALSE(error);
  // A second call for the same folder answers false, yet sets no error.
  EXPECT_FALSE(system::create_directory(child, error));
  EXPECT_FALSE(error) << "an existing folder is no error";
  EXPECT_TRUE(system::create_private_directory(folder_ / Path(L"p"), error));
  EXPECT_EQ(system::entry_type(folder_ / Path(L"p"), error), system::EntryType::Directory);

  write(folder_ / Path(L"file"), "x");
  EXPECT_FALSE(system::create_directory(folder_ / Path(L"file"), error));
  EXPECT_TRUE(error) << "a file in the way is an error";

  // One Path holding backslashes makes three nested levels, one of them with a Korean name.
  Path deep = folder_ / Path(L"b\\\uD55C\\c");
  system::create_directories(deep, error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(system::entry_type(deep, error), system::EntryType::Directory);
  system::create_directories(deep, error);
  EXPECT_FALSE(error) << "folders that exist are no error";
  // "file" is a file, so a folder below it cannot be made.
  system::create_directories(folder_ / Path(L"file\\below"), error);
  EXPECT_TRUE(error) << "a file in the way is an error";
}

TEST_F(Files, EntriesAreTold) {
  std::error_code error;
  write(folder_ / Path(L"f.exe"), "x");
  EXPECT_EQ(system::entry_type(folder_ / Path(L"f.exe"), error), system::EntryType::File);
  EXPECT_EQ(system::entry_type(folder_, error), system::EntryType::Directory);
  EXPECT_EQ(system::entry_type(folder_ / Path(L"none"), error), system::EntryType::None);
  EXPECT_FALSE(error);
  // A missing parent folder also answers None, not an error.
  EXPECT_EQ(system::entry_type(folder_ / Path(L"none\\below"), error), system::EntryType::None);
  EXPECT_FALSE(error);
}

TEST_F(Files, ListingCopyingAndRemoving) {
  std::error_code error;
  write(folder_ / Path(L"setup.msi"), "msi");
  write(folder_ / Path(L"\uC124\uCE58.exe"), "exe");
  ASSERT_TRUE(system::create_directory(folder_ / Path(L"sub.exe"), error));
  write(folder_ / Path(L"sub.exe\\inner.txt"), "inner");

  // Only regular files directly in the folder are listed: the folder sub.exe is left out despite
  // its name, and inner.txt inside it is not reached.
  std::vector<Path> files = system::regular_files(folder_, error);
  EXPECT_FALSE(error);
  std::vector<std::wstring> names;
  for (const Path& file : files) {
    // Each answer is the folder joined with the entry's name.
    EXPECT_EQ(file.parent_path(), folder_);
    names.push_back(file.filename().native());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"setup.msi", L"\uC124\uCE58.exe"}));
  system::regular_files(folder_ / Path(L"none"), error);
  EXPECT_TRUE(error);

  Path copy = folder_ / Path(L"copy.msi");
  system::copy_new_file(folder_ / Path(L"setup.msi"), copy, error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(read(copy), "msi");
  // The target copy.msi exists now, so this copy fails and its contents stay those of the first
  // copy.
  system::copy_new_file(folder_ / Path(L"\uC124\uCE58.exe"), copy, error);
  EXPECT_TRUE(error) << "a copy never overwrites";
  EXPECT_EQ(read(copy), "msi");

  system::remove_file(copy, error);
  EXPECT_FALSE(error);
  EXPECT_FALSE(exists(copy));
  system::remove_file(copy, error);
  EXPECT_FALSE(error) << "nothing to remove is no error";
  // remove_file on a folder that still holds inner.txt fails.
  system::remove_file(folder_ / Path(L"sub.exe"), error);
  EXPECT_TRUE(error) << "a folder with something in it stays";

  // remove_all takes the folder with all it holds; TearDown then calls it on a folder that is
  // already gone.
  system::remove_all(folder_);
  EXPECT_FALSE(exists(folder_));
}

TEST_F(Files, LinksAreNotMade) {
  std::error_code error;
  // The call sets function_not_supported and leaves nothing at the link's path.
  system::create_symlink(Path(L"target"), folder_ / Path(L"link"), error);
  EXPECT_EQ(error, std::make_error_code(std::errc::function_not_supported));
  EXPECT_FALSE(exists(folder_ / Path(L"link")));
}

}  // namespace

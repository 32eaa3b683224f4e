/*
 * Tests the download helpers. clean_file_name turns a suggested name into one plain file name,
 * numbered_file_name numbers a duplicate, is_attachment reads a disposition header,
 * download_folders ranks the folders to save into, and download_action sorts an address into Save,
 * HandOff or Refuse against a window's document scopes. Each helper is checked on its own, through
 * tables of inputs and expected outputs.
 */
#include "shell/downloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestol::shell {
namespace {

// suggested is the name as offered; expected is the single name the function must return for it.
struct NameCase {
  std::string name;
  std::string suggested;
  std::string expected;
};

class CleanFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(CleanFileNameTest, GivesOneFileOfTheFolder) {
  EXPECT_EQ(clean_file_name(GetParam().suggested), GetParam().expected);
}

// 250 bytes of stem plus ".csv" is too long, and the expected result keeps 196 stem bytes plus the
// extension, 200 bytes in all.
const std::string LONG_STEM(250, 'a');
// 80 three-byte characters make 240 bytes. The expected cut is 195 bytes, or 65 whole characters,
// plus ".csv" for 199 bytes, since stopping at 196 bytes would split a character.
const std::string KOREAN_STEM = [] {
  std::string text;
  for (int i = 0; i < 80; ++i) text += "기";  // 3 bytes each
  return text;
}();

// Directory parts of either slash style are dropped and only the last component is kept. When
// nothing usable is left ("..", "", "reports/"), the name falls back to "download". Device names
// gain a leading "_" whatever their case, but only when the stem is exactly such a name: "console"
// is left alone.
INSTANTIATE_TEST_SUITE_P(
    Names, CleanFileNameTest,
    ::testing::Values(NameCase{"plain", "export.csv", "export.csv"},
                      NameCase{"korean", "내 기록.csv", "내 기록.csv"},
                      NameCase{"unix_path", "../../.ssh/authorized_keys", "authorized_keys"},
                      NameCase{"windows_path", "..\\..\\Windows\\win.ini", "win.ini"},
                      NameCase{"absolute", "/etc/passwd", "passwd"},
                      NameCase{"parent_only", "..", "download"}, NameCase{"empty", "", "download"},
                      NameCase{"trailing_slash", "reports/", "download"},
                      NameCase{"refused_characters", "a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
                      NameCase{"control_characters", "line\nbreak\t.txt", "line_break_.txt"},
                      NameCase{"leading_dots_hidden", ".bashrc", "bashrc"},
                      NameCase{"trailing_dots_and_spaces", "report.pdf. . ", "report.pdf"},
                      NameCase{"device_name", "con.txt", "_con.txt"},
                      NameCase{"device_name_upper", "LPT1", "_LPT1"},
                      NameCase{"not_a_device", "console.txt", "console.txt"},
                      NameCase{"ill_formed_utf8",
                               "a\xff"
                               "b.txt",
                               "a\xEF\xBF\xBD"
                               "b.txt"},
                      NameCase{"long_keeps_extension", LONG_STEM + ".csv",
                               std::string(196, 'a') + ".csv"},
                      NameCase{"long_cuts_whole_characters", KOREAN_STEM + ".csv",
                               KOREAN_STEM.substr(0, 195) + ".csv"}),
    [](const auto& info) { return info.param.name; });

TEST(NumberedFileNameTest, PutsTheNumberBeforeTheExtension) {
  EXPECT_EQ(numbered_file_name("export.csv", 1), "export (1).csv");
  // Only the last dot counts, so the number goes between "archive.tar" and ".gz".
  EXPECT_EQ(numbered_file_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_file_name("README", 3), "README (3)");
  // A name whose only dot leads it has no extension, so the number goes at the end.
  EXPECT_EQ(numbered_file_name(".profile", 4), ".profile (4)");
}

// Only the disposition type before any ";" counts. Spaces around it are ignored and its case does
// not matter, while a filename that merely contains the word, or a longer word like "attachments",
// does not match.
TEST(IsAttachmentTest, ReadsTheDispositionType) {
  EXPECT_TRUE(is_attachment("attachment"));
  EXPECT_TRUE(is_attachment("attachment; filename=\"export.csv\""));
  EXPECT_TRUE(is_attachment("  Attachment ;filename=a"));
  EXPECT_FALSE(is_attachment("inline; filename=\"attachment.csv\""));
  EXPECT_FALSE(is_attachment("attachments"));
  EXPECT_FALSE(is_attachment(""));
}

// configured may be absent; expected is the ordered list of folders to try.
struct FolderCase {
  std::string name;
  std::optional<std::string> configured;
  std::string home;
  std::vector<std::string> expected;
};

class DownloadFoldersTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DownloadFoldersTest, PrefersTheDownloadsFolder) {
  const auto& c = GetParam();
  // The string_view points into the test parameter, which outlives the call.
  std::optional<std::string_view> configured;
  if (c.configured) configured = *c.configured;
  EXPECT_EQ(download_folders(configured, c.home), c.expected);
}

// Order is the configured folder, then home/Downloads, then home. A configured folder equal to
// Downloads or to home (even with a trailing slash) is not listed twice. An empty configured
// folder counts as none, and with no home only the configured folder remains.
INSTANTIATE_TEST_SUITE_P(
    Folders, DownloadFoldersTest,
    ::testing::Values(
        FolderCase{"configured",
                   "/home/u/받은 파일",
                   "/home/u",
                   {"/home/u/받은 파일", "/home/u/Downloads", "/home/u"}},
        FolderCase{"configured_is_downloads",
                   "/home/u/Downloads",
                   "/home/u",
                   {"/home/u/Downloads", "/home/u"}},
        FolderCase{"none_configured", std::nullopt, "/home/u", {"/home/u/Downloads", "/home/u"}},
        FolderCase{"configured_as_home", "/home/u/", "/home/u", {"/home/u/Downloads", "/home/u"}},
        FolderCase{"empty_configured", "", "/home/u", {"/home/u/Downloads", "/home/u"}},
        FolderCase{"no_home", "/data/dl", "", {"/data/dl"}}),
    [](const auto& info) { return info.param.name; });

struct ActionCase {
  std::string name;
  std::string address;
  DownloadAction expected;
};

class DownloadActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(DownloadActionTest, FollowsTheNavigationPolicy) {
  // The web origin allows only paths below /dashboard and /api; the app origin has an empty path
  // list and, per "app_page_origin", allows every path.
  const std::vector<DocumentScope> scopes = {
      {"https://kestol.example", {"/dashboard", "/api"}},
      {"kestol://localhost", {}},
  };
  // The address must parse for the case to mean anything, so a failure stops this case instead of
  // checking a null result.
  auto address = url::Url::parse(GetParam().address);
  ASSERT_TRUE(address) << GetParam().address;
  EXPECT_EQ(download_action(scopes, *address), GetParam().expected);
}

// Addresses in scope are saved; other paths of the web origin, other origins and plain http are
// handed off. A blob is judged by the origin inside it: the scope's own blob is saved and a
// foreign one refused. data: is saved, while file: and ftp: are refused.
INSTANTIATE_TEST_SUITE_P(
    Addresses, DownloadActionTest,
    ::testing::Values(
        ActionCase{"in_window_path", "https://kestol.example/api/export.csv", DownloadAction::Save},
        ActionCase{"app_page_origin", "kestol://localhost/files/a.txt", DownloadAction::Save},
        ActionCase{"public_page_of_web_origin", "https://kestol.example/files/export.csv",
                   DownloadAction::HandOff},
        ActionCase{"other_origin", "https://elsewhere.example/api/export.csv",
                   DownloadAction::HandOff},
        ActionCase{"plain_http_of_web_host", "http://kestol.example/api/export.csv",
                   DownloadAction::HandOff},
        ActionCase{"blob_of_web_origin",
                   "blob:https://kestol.example/0b1c2d3e-aaaa-bbbb-cccc-000000000000",
                   DownloadAction::Save},
        ActionCase{"blob_of_other_origin",
                   "blob:https://elsewhere.example/0b1c2d3e-aaaa-bbbb-cccc-000000000000",
                   DownloadAction::Refuse},
        ActionCase{"data", "data:text/csv,a,b", DownloadAction::Save},
        ActionCase{"file", "file:///etc/passwd", DownloadAction::Refuse},
        ActionCase{"ftp", "ftp://kestol.example/api/x", DownloadAction::Refuse}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestol::shell

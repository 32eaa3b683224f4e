// The portable half of installing an update: package kinds, names, the installers' command lines
// and argument forms, the texts for a failed start, and the installer made ready in a real
// working folder.
#include "updater/install.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support.h"
#include "updater/updater.h"
#include "zip_fixture.h"

namespace kestol::updater::testing {
namespace {

namespace fs = std::filesystem;

struct KindCase {
  std::string name;
  Bytes head;
  // nullopt means package_kind_of must fail with the format error.
  std::optional<PackageKind> kind;
};

TEST(PackageKind, IsReadFromTheFirstBytes) {
  // Case by case: a zip head needs four bytes and an installer database all eight. The spanned-zip
  // marker counts only when a local header follows it. Two bytes suffice for an executable, and
  // lower-case "mz" is refused, so matching is case sensitive.
  const std::vector<KindCase> cases = {
      {"zip local header", {0x50, 0x4B, 0x03, 0x04, 0x14}, PackageKind::Zip},
      {"empty zip", {0x50, 0x4B, 0x05, 0x06}, PackageKind::Zip},
      {"spanned zip", {0x50, 0x4B, 0x07, 0x08}, PackageKind::Zip},
      {"spanned zip marker", {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}, PackageKind::Zip},
      {"marker without a header", {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x00, 0x00}, std::nullopt},
      {"executable", {0x4D, 0x5A, 0x90, 0x00}, PackageKind::Nsis},
      {"executable, two bytes", {0x4D, 0x5A}, PackageKind::Nsis},
      {"installer database",
       {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x00},
       PackageKind::Msi},
      {"installer database, seven bytes", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, std::nullopt},
      {"zip, three bytes", {0x50, 0x4B, 0x03}, std::nullopt},
      {"one byte", {0x4D}, std::nullopt},
      {"nothing", {}, std::nullopt},
      {"plain text", bytes_of("#!/bin/sh\necho hello\n"), std::nullopt},
      {"lower-case mz", bytes_of("mz"), std::nullopt},
  };
  for (const KindCase& c : cases) {
    auto kind = package_kind_of(c.head);
    if (c.kind) {
      ASSERT_TRUE(kind) << c.name;
      EXPECT_EQ(*kind, *c.kind) << c.name;
    } else {
      ASSERT_FALSE(kind) << c.name;
      EXPECT_EQ(kind.error().message, "invalid updater binary format") << c.name;
    }
  }
}

TEST(InstallerNames, FollowTheApplicationAndTheVersion) {
  // The working folder name is app, version, "updater" and the given suffix, joined by hyphens.
  // The installer name takes its extension from the kind.
  EXPECT_EQ(working_folder_name("Kestol", "0.1.3", "aZ09xy"), "Kestol-0.1.3-updater-aZ09xy");
  EXPECT_EQ(installer_file_name("Kestol", "0.1.3", PackageKind::Nsis),
            "Kestol-0.1.3-installer.exe");
  EXPECT_EQ(installer_file_name("Kestol", "0.1.3-beta.1", PackageKind::Msi),
            "Kestol-0.1.3-beta.1-installer.msi");
}

struct FormCase {
  std::string argument;
  std::string nsis;
  std::string msi;
};

TEST(ArgumentForms, NsisAndMsi) {
  // Raw strings: what each form writes, character for character.
  const std::vector<FormCase> cases = {
      {"", R"("")", R"("""")"},
      {"plain", "plain", "plain"},
      {"two words", R"("two words")", R"(""two words"")"},
      {"tab\there", "\"tab\there\"", "tab\there"},
      {"a/b", R"("a/b")", "a/b"},
      {"/S", R"("/S")", "/S"},
      // A quote inside is escaped with a backslash in both forms (the MSI form doubles every
      // quote besides, for the property reader).
      {R"(say "hi")", R"("say \"hi\"")", R"(""say \""hi\"""")"},
      {R"(a"b)", R"(a\"b)", R"(""a\""b"")"},
      {R"(C:\path\)", R"(C:\path\)", R"(C:\path\)"},
      // Backslashes before a quote, inner or closing, are doubled in both forms; elsewhere
      // they stay as they are.
      {R"(C:\my path\)", R"("C:\my path\\")", R"(""C:\my path\\"")"},
      {R"(C:\my path\\)", R"("C:\my path\\\\")", R"(""C:\my path\\\\"")"},
      {R"(a\b c)", R"("a\b c")", R"(""a\b c"")"},
      {R"(a\"b)", R"(a\\\"b)", R"(""a\\\""b"")"},
      {R"(a\\"b c)", R"("a\\\\\"b c")", R"(""a\\\\\""b c"")"},
      {R"(\")", R"(\\\")", R"(""\\\"""")"},
      {R"(-x"y=a "b")", R"("-x\"y=a \"b\"")", R"(-x\""y=""a \""b\"""")"},
      {R"(--dir=C:\my dir\)", R"("--dir=C:\my dir\\")", R"(--dir=""C:\my dir\\"")"},
      {"--name=two words", R"("--name=two words")", R"(--name=""two words"")"},
      {"-x=a=b c", R"("-x=a=b c")", R"(-x=""a=b c"")"},
      {"-flag value", R"("-flag value")", R"(""-flag value"")"},
      {"--name=plain", "--name=plain", "--name=plain"},
      {"한글 이름", R"("한글 이름")", R"(""한글 이름"")"},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(nsis_argument(c.argument), c.nsis) << c.argument;
    EXPECT_EQ(msi_argument(c.argument), c.msi) << c.argument;
  }
}

// Builds install settings with only the mode and program arguments set; every other field keeps
// its default.
InstallSettings settings(WindowsInstallMode mode, std::vector<std::string> args = {}) {
  InstallSettings install;
  install.windows_install_mode = mode;
  install.program_args = std::move(args);
  return install;
}

TEST(InstallerCommand, NsisParametersInOrder) {
  const fs::path installer = R"(C:\Temp\Kestol-0.1.3-updater-abcdef\Kestol-0.1.3-installer.exe)";
  auto quiet = nsis_command(installer, settings(WindowsInstallMode::Quiet));
  EXPECT_EQ(quiet.program, installer.string());
  // Quiet gives /S and relaunch gives /R, then /ARGS.
  EXPECT_EQ(quiet.parameter_text(), "/S /UPDATE /R /ARGS");

  auto with_args =
      nsis_command(installer, settings(WindowsInstallMode::Quiet, {"--open", "my file.txt"}));
  EXPECT_EQ(with_args.parameter_text(), R"(/S /UPDATE /R /ARGS --open "my file.txt")");

  EXPECT_EQ(nsis_command(installer, settings(WindowsInstallMode::Passive)).parameter_text(),
            "/P /UPDATE /R /ARGS");
  // BasicUi adds no mode flag, and here no /R, yet /ARGS and the program arguments are still
  // passed.
  EXPECT_EQ(nsis_command(installer, settings(WindowsInstallMode::BasicUi, {"x"})).parameter_text(),
            "/UPDATE /ARGS x");

  InstallSettings extra = settings(WindowsInstallMode::Quiet, {"a"});
  extra.installer_args = {"/D=C:\\Kestol"};
  // Installer arguments come after the program arguments.
  EXPECT_EQ(nsis_command(installer, extra).parameter_text(), "/S /UPDATE /R /ARGS a /D=C:\\Kestol");
  extra.relaunch = false;
  // With relaunch off, /R, /ARGS and the program arguments are all dropped; only the installer
  // arguments remain.
  EXPECT_EQ(nsis_command(installer, extra).parameter_text(), "/S /UPDATE /D=C:\\Kestol");
}

TEST(InstallerCommand, MsiThroughMsiexecWithTheQuotedPackagePath) {
  const fs::path package = R"(C:\Users\me\Temp files\Kestol-0.1.3-installer.msi)";
  // Given a system root, msiexec is found under its System32; the package path is always quoted.
  auto quiet = msi_command(package, R"(C:\windows)", settings(WindowsInstallMode::Quiet));
  EXPECT_EQ(quiet.program, R"(C:\windows\System32\msiexec.exe)");
  EXPECT_EQ(quiet.parameters,
            (std::vector<std::string>{
                "/i", R"("C:\Users\me\Temp files\Kestol-0.1.3-installer.msi")", "/quiet",
                "/promptrestart", "AUTOLAUNCHAPP=True", R"(LAUNCHAPPARGS="")"}));

  auto bare = msi_command(package, std::nullopt,
                          settings(WindowsInstallMode::Passive, {"--open", "my file.txt", ""}));
  // Without a system root, msiexec is named bare.
  EXPECT_EQ(bare.program, "msiexec.exe");
  EXPECT_EQ(bare.parameters.at(2), "/passive");
  // Each argument goes through msi_argument: "--open" stays, "my file.txt" becomes ""my
  // file.txt"", and the empty one becomes """". The joined text is then wrapped in one more pair
  // of quotes.
  EXPECT_EQ(bare.parameters.back(), R"(LAUNCHAPPARGS="--open ""my file.txt"" """"")");

  InstallSettings extra = settings(WindowsInstallMode::BasicUi);
  extra.installer_args = {"INSTALLDIR=C:\\K"};
  // Relaunch off drops AUTOLAUNCHAPP and LAUNCHAPPARGS; BasicUi maps to /qb+, and installer
  // arguments come last.
  extra.relaunch = false;
  EXPECT_EQ(
      msi_command(package, std::nullopt, extra).parameter_text(),
      R"(/i "C:\Users\me\Temp files\Kestol-0.1.3-installer.msi" /qb+ /promptrestart INSTALLDIR=C:\K)");
}

TEST(InstallerCommand, FailedStartTexts) {
  auto system_text = [](int code) { return "system text " + std::to_string(code); };
  const std::vector<std::pair<long, std::string>> cases = {
      {0, "the system is out of memory or resources"},
      {2, "system text 2"},
      {3, "system text 3"},
      {5, "system text 5"},
      {8, "system text 8"},
      {11, "system text 11"},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {1, "ShellExecuteW failed with code 1"},
      {4, "ShellExecuteW failed with code 4"},
      {25, "ShellExecuteW failed with code 25"},
  };
  // Codes with no own text, such as 1, 4 and 25, fall back to naming the function and the code.
  for (const auto& [result, text] : cases) EXPECT_EQ(launch_error_text(result, system_text), text);
}

class PrepareInstaller : public ::testing::Test {
 protected:
  PrepareInstaller() {
    update.app_name = "Kestol";
    update.version = "0.1.3";
    update.install = settings(WindowsInstallMode::Quiet, {"two words"});
  }

  fs::path package(std::string_view name, std::string_view content) {
    fs::path path = dir / std::string(name);
    write_file(path, content);
    return path;
  }

  std::vector<fs::path> folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp.path())) found.push_back(entry.path());
    return found;
  }

  // dir holds the source packages; temp is where working folders are created and then counted.
  TempDir dir;
  TempDir temp;
  UpdateDescriptor update;
};

TEST_F(PrepareInstaller, WritesAnExecutableIntoAFreshPrivateFolder) {
  const std::string content = "MZ the installer";
  auto first = prepare_installer(package("package", content), update, temp.path(), std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->kind, PackageKind::Nsis);
  std::string folder = first->working_folder.filename().string();
  // The suffix after the fixed prefix is six characters long.
  ASSERT_EQ(folder.size(), std::string("Kestol-0.1.3-updater-").size() + 6) << folder;
  EXPECT_TRUE(folder.starts_with("Kestol-0.1.3-updater-")) << folder;
  EXPECT_EQ(first->working_folder.parent_path(), temp.path());
  // Only the owner may read, write or enter the working folder; group and others get nothing.
  EXPECT_EQ(fs::status(first->working_folder).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::path installer = first->working_folder / "Kestol-0.1.3-installer.exe";
  EXPECT_EQ(read_file(installer), content);
  EXPECT_EQ(first->command.program, installer.string());
  EXPECT_EQ(first->command.parameter_text(), R"(/S /UPDATE /R /ARGS "two words")");

  auto second = prepare_installer(package("package", content), update, temp.path(), std::nullopt);
  ASSERT_TRUE(second);
  // Each call makes a new folder, even for the same package and version.
  EXPECT_NE(second->working_folder, first->working_folder);
  EXPECT_EQ(folders().size(), 2u);
}

TEST_F(PrepareInstaller, WritesAnMsiPackage) {
  std::string content = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 the database";
  auto prepared =
      prepare_installer(package("package", content), update, temp.path(), R"(C:\windows)");
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(prepared->kind, PackageKind::Msi);
  fs::path installer = prepared->working_folder / "Kestol-0.1.3-installer.msi";
  EXPECT_EQ(read_file(installer), content);
  EXPECT_EQ(prepared->command.parameters.at(1), "\"" + installer.string() + "\"");
  // msi_argument turns "two words" into ""two words"", and the outer quotes make three on each
  // side.
  EXPECT_EQ(prepared->command.parameters.back(), R"(LAUNCHAPPARGS="""two words""")");
}

TEST_F(PrepareInstaller, UnpacksAnArchiveAndStartsItsInstaller) {
  fs::path archive = dir / "package.zip";
  // The archive is unpacked whole into the working folder; setup.exe at the top level becomes the
  // program.
  make_zip(archive, {{"readme.txt", "read me"}, {"setup.exe", "MZ setup"}});
  auto prepared = prepare_installer(archive, update, temp.path(), std::nullopt);
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(prepared->kind, PackageKind::Nsis);
  EXPECT_EQ(read_file(prepared->working_folder / "setup.exe"), "MZ setup");
  EXPECT_EQ(read_file(prepared->working_folder / "readme.txt"), "read me");
  EXPECT_EQ(prepared->command.program, (prepared->working_folder / "setup.exe").string());

  fs::path with_msi = dir / "msi.zip";
  // The top-level Kestol.msi is chosen over docs/inner.exe. With no system root, msiexec runs
  // bare.
  make_zip(with_msi, {{"docs/", ""}, {"docs/inner.exe", "MZ"}, {"Kestol.msi", "msi"}});
  auto msi = prepare_installer(with_msi, update, temp.path(), std::nullopt);
  ASSERT_TRUE(msi) << msi.error().message;
  EXPECT_EQ(msi->kind, PackageKind::Msi);
  EXPECT_EQ(msi->command.program, "msiexec.exe");
}

TEST_F(PrepareInstaller, RefusesWhatHoldsNoInstaller) {
  fs::path archive = dir / "package.zip";
  // None of these counts as the installer: the upper-case extension, the extra suffix, or the file
  // below a folder.
  make_zip(archive, {{"setup.EXE", "MZ"}, {"setup.exe.txt", "no"}, {"bin/setup.exe", "MZ"}});
  auto none = prepare_installer(archive, update, temp.path(), std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "binary for the current target not found in the archive");

  auto text = prepare_installer(package("package", "just text"), update, temp.path(), std::nullopt);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "invalid updater binary format");
  // A failed archive still leaves its working folder behind; a package of unknown kind fails
  // before any folder is made.
  EXPECT_EQ(folders().size(), 1u);  // the archive's; plain text never gets one

  // The error for a missing package names its path.
  auto missing = prepare_installer(dir / "gone", update, temp.path(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("gone"), std::string::npos) << missing.error().message;
}

TEST_F(PrepareInstaller, OnThisSystemInstallingIsRefusedAndNothingIsWritten) {
  // Redirects the temporary folder to temp, so the check below would see any folder install made.
  TemporaryFolderChange into_temp(temp.path());
  auto installed = install(package("package", "MZ installer"), update);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message,
            "this build installs no update packages itself; the system's package manager "
            "updates it");
  EXPECT_TRUE(folders().empty());
}

}  // namespace
}  // namespace kestol::updater::testing

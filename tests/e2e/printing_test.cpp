// Printing in the real window: Ctrl+P opens the system's print dialog, and the page printed to a
// PDF file (the dialog's "Print to File", the only printer of the run) holds the page's text and
// none of the drawn title bar's.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "desktop.h"

namespace kestol::e2e {
namespace {

namespace fs = std::filesystem;

// The text of a PDF file, page after page, as poppler's pdftotext reads it.
std::string pdf_text(const fs::path& file) {
  return run_command({"pdftotext", "-enc", "UTF-8", file.string(), "-"}).text;
}

class PrintingTest : public DesktopTest {
 protected:
  void SetUp() override {
    // The user's Documents folder, where the dialog's "Print to File" writes unless told
    // otherwise; a home of the run's own.
    const Environment environment = folders.environment();
    const fs::path config = *environment.at("XDG_CONFIG_HOME");
    documents = config.parent_path() / "documents";
    fs::create_directories(config);
    fs::create_directories(documents);
    fs::create_directories(config.parent_path() / "home");
    std::ofstream(config / "user-dirs.dirs")
        << fmt::format("XDG_DOCUMENTS_DIR=\"{}\"\n", documents.string());
    environment_changes["HOME"] = (config.parent_path() / "home").string();
  }

  // The PDF files written so far.
  std::vector<fs::path> printed() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(documents))
      if (entry.path().extension() == ".pdf") files.push_back(entry.path());
    return files;
  }

  fs::path documents;
};

TEST_F(PrintingTest, PrintsThePageWithoutTheDrawnTitleBar) {
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard("<h1>오늘의 기록 인쇄본</h1><p>printed words</p>"));
  // What the title bar shows, read from the window as the user sees it.
  const std::string title =
      run(dashboard(), fmt::format("return {}.textContent.trim();", band_part(".title")));
  ASSERT_FALSE(title.empty());
  window->activate();
  key("ctrl+p");
  auto dialog = XWindow::named("Print");
  ASSERT_TRUE(dialog) << "no print dialog";
  dialog->activate();
  // From the dialog's first tab to its list of printers, onto "Print to File", and print there.
  key("Tab");
  key("Down");
  keep_screenshot("print-dialog");
  key("Return");
  ASSERT_TRUE(eventually([&] {
    auto files = printed();
    return files.size() == 1 && fs::file_size(files[0]) > 0 &&
           pdf_text(files[0]).find("printed words") != std::string::npos;
  })) << "nothing printed to "
      << documents;
  const std::string text = pdf_text(printed().front());
  EXPECT_NE(text.find("오늘의 기록 인쇄본"), std::string::npos) << text;
  EXPECT_EQ(text.find(title), std::string::npos) << text;
}

}  // namespace
}  // namespace kestol::e2e

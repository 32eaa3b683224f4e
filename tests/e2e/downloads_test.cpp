// Downloads in the real window: files go to the user's Downloads folder under a free name, never
// over a file that is there, and addresses that would not stay in the window go to the default
// browser without the window fetching them.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "desktop.h"

namespace kestol::e2e {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string saved(std::string_view address, const fs::path& file) {
  return fmt::format("INFO kestol_downloads: 내려받기 저장: {} → {}", address, file.string());
}

class DownloadsTest : public DesktopTest {
 protected:
  void SetUp() override {
    // The desktop's own name for the user's Downloads folder, and a home of the run's own.
    const Environment environment = folders.environment();
    const fs::path config = *environment.at("XDG_CONFIG_HOME");
    const fs::path root = config.parent_path();
    home = root / "home";
    downloads = root / "받은 파일";
    fs::create_directories(config);
    fs::create_directories(downloads);
    fs::create_directories(home);
    write_file(config / "user-dirs.dirs",
               fmt::format("XDG_DOWNLOAD_DIR=\"{}\"\n", downloads.string()));
    environment_changes["HOME"] = home.string();
  }

  void TearDown() override {
    // What the program recorded, to tell where a download went.
    if (HasFailure() && program)
      for (const std::string& line : program->lines()) std::cerr << "program: " << line << "\n";
  }

  // Waits until `address` has been saved as `file` of the Downloads folder.
  bool saved_as(std::string_view address, std::string_view file) {
    return program->wait_for_line(saved(address, downloads / file));
  }

  fs::path home;
  fs::path downloads;
};

constexpr std::string_view LINKS =
    "<p><a id='attachment' href='/api/export.csv'>export</a></p>"
    "<p><a id='named' download='report.txt' href='/api/report'>report</a></p>";

TEST_F(DownloadsTest, AFileThatIsThereIsNeverReplacedNorRemoved) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  int served = 0;
  web->respond("/api/export.csv", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Disposition", "attachment; filename=\"export.csv\"");
    response.set_content(fmt::format("id,value\n{},fresh\n", ++served), "text/csv");
  });
  web->respond("/api/report", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("the report\n", "text/plain");
  });
  write_file(downloads / "export.csv", "the user's own work\n");
  write_file(downloads / "report.txt", "the user's own report\n");
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(LINKS));
  const std::string export_address = web_origin() + "/api/export.csv";

  // Clicked by the user, three times: each lands beside what is there.
  const Point link = centre_of(dashboard(), "document.getElementById('attachment')");
  for (std::string_view file : {"export (1).csv", "export (2).csv", "export (3).csv"}) {
    SCOPED_TRACE(file);
    click(link);
    EXPECT_TRUE(saved_as(export_address, file));
  }
  EXPECT_EQ(read_file(downloads / "export.csv"), "the user's own work\n");
  EXPECT_EQ(read_file(downloads / "export (1).csv"), "id,value\n1,fresh\n");
  EXPECT_EQ(read_file(downloads / "export (2).csv"), "id,value\n2,fresh\n");
  EXPECT_EQ(read_file(downloads / "export (3).csv"), "id,value\n3,fresh\n");

  // A link with the download attribute, named by the page.
  click(centre_of(dashboard(), "document.getElementById('named')"));
  EXPECT_TRUE(saved_as(web_origin() + "/api/report", "report (1).txt"));
  EXPECT_EQ(read_file(downloads / "report.txt"), "the user's own report\n");
  EXPECT_EQ(read_file(downloads / "report (1).txt"), "the report\n");

  // Nothing landed in the home folder, and the page stayed.
  EXPECT_TRUE(fs::is_empty(home) || !fs::exists(home / "export.csv"));
  EXPECT_EQ(run(dashboard(), "return location.href;"), dashboard());
}

TEST_F(DownloadsTest, ScriptMadeAndUnshowableResponsesAreSavedAndShown) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  web->respond("/api/raw", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string("\x00\x01raw bytes", 11), "application/octet-stream");
  });
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard());

  // A blob the page made, saved twice under the same name: the second is numbered.
  constexpr std::string_view MAKE_BLOB =
      "const link = document.createElement('a');"
      "link.href = URL.createObjectURL(new Blob(['made by the page']));"
      "link.download = '../notes:today.txt';"
      "document.body.append(link); link.click(); link.remove(); return true;";
  run(dashboard(), MAKE_BLOB);
  ASSERT_TRUE(eventually([&] {
    return fs::exists(downloads / "notes_today.txt") &&
           read_file(downloads / "notes_today.txt") == "made by the page";
  }));
  run(dashboard(), MAKE_BLOB);
  ASSERT_TRUE(eventually([&] {
    return fs::exists(downloads / "notes_today (1).txt") &&
           read_file(downloads / "notes_today (1).txt") == "made by the page";
  }));

  // A response the page area cannot show, named by nothing but its address.
  mark_document(dashboard());
  go(dashboard(), web_origin() + "/api/raw");
  EXPECT_TRUE(saved_as(web_origin() + "/api/raw", "raw"));
  EXPECT_EQ(read_file(downloads / "raw"), std::string("\x00\x01raw bytes", 11));
  EXPECT_TRUE(stays(dashboard()));

  // The notice stands at the bottom of the page area, clear of the drawn title bar.
  const Rect area = window->geometry();
  EXPECT_TRUE(eventually(
      [&] {
        Screenshot shot = Screenshot::of({area.x, area.y + area.height - 80, area.width, 80});
        for (int y = 0; y < shot.height(); ++y)
          for (int x = area.width / 2 - 100; x < area.width / 2 + 100; ++x)
            if (near(shot.at(x, y), rgb("#2B2A27"), 4)) return true;
        return false;
      },
      10s))
      << "no download notice at the bottom of the window";
}

TEST_F(DownloadsTest, ADownloadOfAnotherOriginGoesToTheBrowserUnfetched) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  const std::string foreign = web->other_origin() + "/api/export.csv";
  const std::string outside = web_origin() + "/files/export.csv";
  web->respond("/api/export.csv", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Disposition", "attachment");
    response.set_content("id\n", "text/csv");
  });
  ASSERT_NO_FATAL_FAILURE(
      start_on_dashboard(fmt::format("<p><a id='foreign' download href='{}'>foreign</a></p>"
                                     "<p><a id='outside' download href='{}'>outside</a></p>",
                                     foreign, outside)));

  click(centre_of(dashboard(), "document.getElementById('foreign')"));
  EXPECT_TRUE(folders.wait_opened(foreign));
  click(centre_of(dashboard(), "document.getElementById('outside')"));
  EXPECT_TRUE(folders.wait_opened(outside));
  EXPECT_EQ(folders.opened(), (std::vector<std::string>{foreign, outside}));
  for (const std::string& request : web->log()) {
    EXPECT_EQ(request.find("/api/export.csv"), std::string::npos) << request;
    EXPECT_EQ(request.find("/files/"), std::string::npos) << request;
  }
  EXPECT_TRUE(fs::is_empty(downloads));
}

// A foreign frame that tries to write into the Downloads folder on its own, every way it has:
// nothing lands there, and the user's file stays. The user's own downloads from the page, after
// them (a file of the web origin, the page's own data), are the only new files.
TEST_F(DownloadsTest, AnEmbeddedFrameDownloadsNothingUnasked) {
  ASSERT_NO_FATAL_FAILURE(serve_web_origin());
  const std::string other = web->other_origin();
  web->respond("/api/export.csv", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Disposition", "attachment; filename=\"export.csv\"");
    response.set_content("from the frame\n", "text/csv");
  });
  web->respond("/api/report", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("the report\n", "text/plain");
  });
  web->page("/foreign/frame.html", page("<p>foreign</p>"));
  write_file(downloads / "export.csv", "the user's own work\n");
  ASSERT_NO_FATAL_FAILURE(start_on_dashboard(
      fmt::format("<p><a id='named' download='report.txt' href='/api/report'>report</a></p>"
                  "<p><a id='data' download='notes.txt' href='data:text/plain,from%20the%20page'>"
                  "notes</a></p><iframe src='{}/foreign/frame.html'></iframe>",
                  other)));
  const std::string frame = "frame:" + other;

  struct Case {
    const char* name;
    std::string how;  // run in the frame
  };
  const std::string link =
      "const link = document.createElement('a'); link.download = 'export.csv';";
  const std::vector<Case> cases = {
      {"DataLink", link + "link.href = 'data:text/csv,from%20the%20frame';"
                          "document.body.append(link); link.click();"},
      {"DetachedDataLink", link + "link.href = 'data:text/csv,detached'; link.click();"},
      {"BlobLink", link + "link.href = URL.createObjectURL(new Blob(['blob']));"
                          "document.body.append(link); link.click();"},
      {"AttachmentOfTheWebOrigin",
       fmt::format("document.body.appendChild(document.createElement('iframe')).src = "
                   "'{}/api/export.csv';",
                   web_origin())},
      {"AttachmentOfItsOwnOrigin",
       "document.body.appendChild(document.createElement('iframe')).src = '/api/export.csv';"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(frame, c.how + "return true;");
  }
  EXPECT_TRUE(eventually([&] { return web->requests("/api/export.csv") == 2; }));

  click(centre_of(dashboard(), "document.getElementById('named')"));
  EXPECT_TRUE(saved_as(web_origin() + "/api/report", "report.txt"));
  click(centre_of(dashboard(), "document.getElementById('data')"));
  EXPECT_TRUE(eventually([&] {
    return fs::exists(downloads / "notes.txt") &&
           read_file(downloads / "notes.txt") == "from the page";
  }));
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(downloads))
    files.push_back(entry.path().filename().string());
  std::ranges::sort(files);
  EXPECT_EQ(files, (std::vector<std::string>{"export.csv", "notes.txt", "report.txt"}));
  EXPECT_EQ(read_file(downloads / "export.csv"), "the user's own work\n");
  EXPECT_TRUE(folders.opened().empty());
}

}  // namespace
}  // namespace kestol::e2e

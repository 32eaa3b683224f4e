// Prints the page texts exactly as the program injects them, for the browser tests:
//   kestol-page-scripts start-marker APP_ORIGIN WEB_ORIGIN START_ADDRESS FRAME_MODE
//   kestol-page-scripts drag-region
//   kestol-page-scripts link-clicks OPEN_FUNCTION
//   kestol-page-scripts app-page
#include <cstdio>
#include <string>
#include <string_view>

#include "page_scripts/page_scripts.h"

namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  namespace scripts = kestol::page_scripts;
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "start-marker" && argc == 6) {
    print(scripts::build_start_marker(argv[2], argv[3], argv[4], argv[5],
                                      scripts::titlebar_script()));
  } else if (what == "drag-region" && argc == 2) {
    print(scripts::drag_region_script());
  } else if (what == "link-clicks" && argc == 3) {
    print(scripts::link_click_script(argv[2]));
  } else if (what == "app-page" && argc == 2) {
    print(scripts::app_page());
  } else {
    std::fputs(
        "usage: kestol-page-scripts start-marker APP_ORIGIN WEB_ORIGIN START_ADDRESS FRAME_MODE\n"
        "       kestol-page-scripts drag-region | app-page\n"
        "       kestol-page-scripts link-clicks OPEN_FUNCTION\n",
        stderr);
    return 2;
  }
  return 0;
}

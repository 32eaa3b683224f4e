/*
 * Builds the program's one window at startup. setup parses the web origin, spawns the update task
 * with a shared StartGate, and gives create_main_window a callback that opens that gate once the
 * first page has finished loading. create_main_window fills a window description (size, colour, no
 * decorations, the app page as its address, the start marker script, the navigation, new-window,
 * page-load and load-failure hooks) and then asks the shell to create it.
 */
#include "lib/main_window.h"

#include <fmt/format.h>

#include "config/config.h"
#include "lib/addresses.h"
#include "lib/navigation.h"
#include "lib/update_task.h"
#include "log/log.h"
#include "page_scripts/page_scripts.h"

namespace kestol {

shell::Result<> setup(shell::AppHandle& app) {
  auto web_origin = parse_web_origin(config::WEB_ORIGIN);
  if (!web_origin) return shell::fail(web_origin.error());
  auto gate = std::make_shared<StartGate>();
  app.spawn([app, gate](std::stop_token stop) {
    update_task(app, stop, updater::settings_from_config(), gate);
  });
  std::function<void()> first_page_loaded = [gate] { gate->open(); };
  log::info(log::PROGRAM_TARGET, STARTUP_RECORD, web_origin->href(), config::FRAME_MODE);
  return create_main_window(app, *web_origin, std::move(first_page_loaded));
}

shell::Result<> create_main_window(shell::AppHandle& app, const url::Url& web_origin,
                                   std::function<void()> first_page_loaded) {
  url::Url navigation_origin = web_origin;
  url::Url new_window_origin = web_origin;

  shell::WindowDescription window;
  window.label = MAIN_WINDOW;
  window.url = "index.html";
  window.title = config::PRODUCT_NAME;
  window.inner_size = {1280, 820};
  window.min_inner_size = shell::LogicalSize{900, 700};
  window.background = shell::Color{250, 248, 243, 255};
  window.centred = true;
  window.decorations = false;

  // The trailing "/" gives the app page the path "/" under the local app origin.
  auto app_page = app_page_address(fmt::format("{}/", app.local_app_origin()));
  if (!app_page) return shell::fail(app_page.error());
  auto start = start_address(web_origin, config::START_PATH);
  if (!start) return shell::fail(start.error());

  const std::string app_origin = url::origin_string(*app_page);
  window.init_scripts.push_back(
      page_scripts::build_start_marker(app_origin, web_origin.origin().serialize(), start->href(),
                                       config::FRAME_MODE, page_scripts::titlebar_script()));

  window.top_level_scopes = in_window_scopes(navigation_origin, app_origin);
  window.on_navigation = navigation_hook(app, window.top_level_scopes);
  window.on_new_window = new_window_hook(app, std::move(new_window_origin));
  window.on_page_load = page_load_hook();
  if (first_page_loaded) {
    // The original recorder still runs on every event. The one-shot callback fires on the first
    // Finished event and is then cleared, so later finished loads, such as reloads, are only
    // recorded.
    window.on_page_load =
        [record = std::move(window.on_page_load),
         loaded = std::move(first_page_loaded)](const shell::PageLoadEvent& event) mutable {
          record(event);
          if (event.kind != shell::PageLoadEvent::Kind::Finished || !loaded) return;
          loaded();
          loaded = nullptr;
        };
  }
  window.web_origin = url::origin_string(navigation_origin);
  window.on_load_failed = load_failure_hook(std::move(navigation_origin), app_page->href());
  window.caption_corner =
      shell::LogicalSize{page_scripts::CAPTION_BUTTONS_WIDTH, page_scripts::TITLEBAR_HEIGHT};

  auto created = app.create_window(std::move(window));
  if (!created) return std::unexpected(created.error());
  return {};
}

}  // namespace kestol

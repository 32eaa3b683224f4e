#include "lib/navigation.h"

#include <algorithm>

#include "log/log.h"
#include "shell/opener.h"

namespace kestol {

using log::PROGRAM_TARGET;

bool is_in_window_path(std::string_view path) {
  return std::ranges::any_of(IN_WINDOW_PATHS, [path](std::string_view listed) {
    return path.starts_with(listed) && (path.size() == listed.size() || path[listed.size()] == '/');
  });
}

bool stays_in_window(const url::Url& address, const url::Url& web_origin,
                     std::string_view app_origin_string) {
  if (url::same_origin(address, web_origin) && is_in_window_path(address.pathname())) return true;
  return url::origin_string(address) == app_origin_string;
}

void open_externally(const shell::AppHandle& app, const url::Url& address) {
  if (std::ranges::find(EXTERNAL_SCHEMES, address.scheme()) == EXTERNAL_SCHEMES.end()) {
    log::warn(PROGRAM_TARGET, NOT_OPENED_RECORD, address.href());
    return;
  }
  auto* opener = app.service<shell::Opener>();
  if (!opener) return;
  if (auto opened = opener->open_url(address.href()); !opened)
    log::warn(PROGRAM_TARGET, OPEN_FAILED_RECORD, address.href(), opened.error().message);
}

std::function<bool(const url::Url&)> navigation_hook(shell::AppHandle app, url::Url web_origin,
                                                     std::string app_origin_string) {
  return [app = std::move(app), web_origin = std::move(web_origin),
          app_origin = std::move(app_origin_string)](const url::Url& address) {
    if (stays_in_window(address, web_origin, app_origin)) return true;
    open_externally(app, address);
    return false;
  };
}

std::function<void(const url::Url&)> new_window_hook(shell::AppHandle app, url::Url web_origin) {
  return [app = std::move(app), web_origin = std::move(web_origin)](const url::Url& address) {
    if (log::enabled(log::Level::Info))
      log::info(PROGRAM_TARGET, NEW_WINDOW_RECORD, address.href(),
                url::same_origin(address, web_origin));
    open_externally(app, address);
  };
}

std::function<void(const shell::PageLoadEvent&)> page_load_hook() {
  return [](const shell::PageLoadEvent& event) {
    log::info(PROGRAM_TARGET, PAGE_LOAD_RECORD,
              event.kind == shell::PageLoadEvent::Kind::Started ? "Started" : "Finished",
              event.url.href());
  };
}

}  // namespace kestol

/*
 * Decides which addresses the main window may load and sends every other address to the system's
 * default handler. It also builds the window's hooks. One process-wide pair of rate limits,
 * guarded by a single mutex, throttles both external opens and the records that pages trigger. The
 * navigation hook and the new-window hook both send refused addresses through open_externally. The
 * load-failure hook sends an in-window page of the web origin that failed to load to the app page
 * instead.
 */
#include "lib/navigation.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "log/log.h"
#include "shell/opener.h"
#include "shell/rate_limit.h"

namespace kestol {

using log::PROGRAM_TARGET;

namespace {

using namespace std::chrono_literals;

// The browser and the records are the whole program's, and so are their limits.
struct Limits {
  // Guards both limits; take() holds it for each single draw from either one.
  std::mutex mutex;
  shell::RateLimit opens{EXTERNAL_OPENS, std::chrono::seconds(EXTERNAL_OPENS_SECONDS)};
  shell::RateLimit records{PAGE_RECORDS_PER_SECOND, 1s};
};

// A function-local static, so it is built on first use, and C++ makes that first construction
// thread-safe.
Limits& limits() {
  static Limits shared;
  return shared;
}

// Takes a pointer to a member so that one locked helper serves either limit.
shell::RateLimit::Outcome take(shell::RateLimit Limits::*limit) {
  Limits& all = limits();
  std::lock_guard lock(all.mutex);
  return (all.*limit).take();
}

// Whether a record of what a page asked for may be written now.
bool may_record() {
  // Only the first drop of a run writes the warning; later drops in the same run stay silent.
  switch (take(&Limits::records)) {
    case shell::RateLimit::Outcome::Pass: return true;
    case shell::RateLimit::Outcome::FirstDropped:
      log::warn(PROGRAM_TARGET, RECORDS_DROPPED_RECORD, PAGE_RECORDS_PER_SECOND);
      return false;
    case shell::RateLimit::Outcome::Dropped: return false;
  }
  // Reached only for an Outcome value outside the three listed, and refuses the record.
  return false;
}

}  // namespace

// For example, "/dashboard/x" counts as in-window, but "/dashboardx" does not.
bool is_in_window_path(std::string_view path) {
  return std::ranges::any_of(IN_WINDOW_PATHS, [path](std::string_view listed) {
    return shell::path_within(path, listed);
  });
}

// The second scope has an empty path list, which stands for every page of the app origin.
std::vector<shell::DocumentScope> in_window_scopes(const url::Url& web_origin,
                                                   std::string_view app_origin_string) {
  return {
      shell::DocumentScope{url::origin_string(web_origin),
                           {IN_WINDOW_PATHS.begin(), IN_WINDOW_PATHS.end()}},
      shell::DocumentScope{std::string(app_origin_string), {}},
  };
}

bool stays_in_window(const url::Url& address, const url::Url& web_origin,
                     std::string_view app_origin_string) {
  // Rebuilds the scope table on each call instead of keeping one.
  return shell::in_scope(in_window_scopes(web_origin, app_origin_string), address);
}

void open_externally(const shell::AppHandle& app, const url::Url& address) {
  // The scheme is checked before the open limit, so refused schemes never use up open budget;
  // their record draws on the record limit instead.
  if (std::ranges::find(EXTERNAL_SCHEMES, address.scheme()) == EXTERNAL_SCHEMES.end()) {
    if (may_record()) log::warn(PROGRAM_TARGET, NOT_OPENED_RECORD, address.href());
    return;
  }
  switch (take(&Limits::opens)) {
    case shell::RateLimit::Outcome::Pass: break;
    case shell::RateLimit::Outcome::FirstDropped:
      log::warn(PROGRAM_TARGET, OPENS_DROPPED_RECORD, EXTERNAL_OPENS_SECONDS, EXTERNAL_OPENS,
                address.href());
      return;
    case shell::RateLimit::Outcome::Dropped: return;
  }
  // Without a registered Opener service the address is dropped silently.
  auto* opener = app.service<shell::Opener>();
  if (!opener) return;
  if (auto opened = opener->open_url(address.href()); !opened)
    log::warn(PROGRAM_TARGET, OPEN_FAILED_RECORD, address.href(), opened.error().message);
}

std::function<bool(const url::Url&)> navigation_hook(shell::AppHandle app,
                                                     std::vector<shell::DocumentScope> scopes) {
  // Returns true to let the window load the address; otherwise it hands the address off and
  // returns false.
  return [app = std::move(app), scopes = std::move(scopes)](const url::Url& address) {
    if (shell::in_scope(scopes, address)) return true;
    open_externally(app, address);
    return false;
  };
}

std::function<void(const url::Url&)> new_window_hook(shell::AppHandle app, url::Url web_origin) {
  return [app = std::move(app), web_origin = std::move(web_origin)](const url::Url& address) {
    // Checking enabled() first keeps record tokens from being used up when no sink is attached.
    if (log::enabled(log::Level::Info) && may_record())
      log::info(PROGRAM_TARGET, NEW_WINDOW_RECORD, address.href(),
                url::same_origin(address, web_origin));
    // A new-window request never opens inside the program, even for an in-window address.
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

std::function<std::optional<std::string>(const url::Url&)> load_failure_hook(
    url::Url web_origin, std::string app_page_address) {
  return [web_origin = std::move(web_origin),
          app_page = std::move(app_page_address)](const url::Url& address) {
    std::optional<std::string> instead;
    // For example, a failed pathname "/login/step" on the web origin yields the app page address,
    // then "index.html#", then the full failed href. No separator is added after the app page
    // address.
    if (url::same_origin(address, web_origin) && is_in_window_path(address.pathname()))
      instead = app_page + "index.html#" + address.href();
    // Empty for every other address.
    return instead;
  };
}

}  // namespace kestol

// What may load in the main window, and where everything else goes.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/document_scope.h"
#include "shell/window.h"
#include "url/url.h"

namespace kestol {

// Paths of the web application that stay in the window, with everything below them.
inline constexpr std::array<std::string_view, 4> IN_WINDOW_PATHS = {"/dashboard", "/login", "/auth",
                                                                    "/api"};
// Schemes handed to the system's default browser or mail program.
inline constexpr std::array<std::string_view, 3> EXTERNAL_SCHEMES = {"http", "https", "mailto"};

inline constexpr std::string_view NOT_OPENED_RECORD = "열지 않은 주소: {}";
inline constexpr std::string_view OPEN_FAILED_RECORD = "기본 브라우저로 열지 못함: {} ({})";
inline constexpr std::string_view NEW_WINDOW_RECORD =
    "새 창 요청 → 기본 브라우저: {} (같은 출처: {})";
inline constexpr std::string_view PAGE_LOAD_RECORD = "페이지 {}: {}";
inline constexpr std::string_view OPENS_DROPPED_RECORD =
    "기본 브라우저로 넘길 주소가 너무 많음: {}초에 {}개까지 넘기고 나머지는 버림 (처음 버린 "
    "주소: {})";
inline constexpr std::string_view RECORDS_DROPPED_RECORD =
    "페이지가 남기는 기록이 너무 많음: 1초에 {}개까지 적고 나머지는 적지 않음";

// A page can ask for external opens and refused addresses as fast as it likes: the whole program
// hands at most EXTERNAL_OPENS addresses to other programs in any EXTERNAL_OPENS_SECONDS (two a
// second, with room for a user who opens several links in a row), and writes at most
// PAGE_RECORDS_PER_SECOND records a second of what pages asked for. Each run of dropped ones
// gets one record.
inline constexpr std::size_t EXTERNAL_OPENS = 20;
inline constexpr int EXTERNAL_OPENS_SECONDS = 10;
inline constexpr std::size_t PAGE_RECORDS_PER_SECOND = 20;

// Equal to one of IN_WINDOW_PATHS, or one of them followed by "/" and more. Case-sensitive.
bool is_in_window_path(std::string_view path);

// The documents that stay in the window: the in-window paths of the web origin, and every page
// under the app page's origin. The navigation hook decides by this table, and the shell keeps
// every other top-level document from being requested.
std::vector<shell::DocumentScope> in_window_scopes(const url::Url& web_origin,
                                                   std::string_view app_origin_string);

// The navigation rules without their effects: true when `address` stays in the window.
bool stays_in_window(const url::Url& address, const url::Url& web_origin,
                     std::string_view app_origin_string);

// Hands `address` to the system's default handler if its scheme is an external one, within the
// limit of external opens; refuses every other scheme with a warning record.
void open_externally(const shell::AppHandle& app, const url::Url& address);

// The three hooks of the main window. Each holds its own copies of what it needs.
std::function<bool(const url::Url&)> navigation_hook(shell::AppHandle app,
                                                     std::vector<shell::DocumentScope> scopes);
std::function<void(const url::Url&)> new_window_hook(shell::AppHandle app, url::Url web_origin);
std::function<void(const shell::PageLoadEvent&)> page_load_hook();

// For an in-window page of the web origin that could not be loaded: the app page, which shows
// the no-connection screen and, once the web origin answers, goes back to that page.
std::function<std::optional<std::string>(const url::Url&)> load_failure_hook(
    url::Url web_origin, std::string app_page_address);

}  // namespace kestol

// The addresses the program derives once at start from its build-time constants.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "url/url.h"

namespace kestol {

struct StartAddresses {
  url::Url web_origin;     // WEB_ORIGIN parsed; "/" as its path when it names none
  url::Url start_address;  // the web origin joined with START_PATH
  url::Url app_page;       // the local app origin with the path "/"
};

// Fatal-stop messages, one per constant; each is followed by ": " and the parser's words.
inline constexpr std::string_view WEB_ORIGIN_INVALID = "WEB_ORIGIN은 올바른 주소다";
inline constexpr std::string_view APP_PAGE_ADDRESS_INVALID = "앱 페이지 주소는 올바르다";
inline constexpr std::string_view APP_PAGE_PATH_INVALID = "앱 페이지 경로는 올바르다";
inline constexpr std::string_view START_PATH_INVALID = "START_PATH는 올바른 경로다";

std::expected<url::Url, std::string> parse_web_origin(std::string_view web_origin);
std::expected<url::Url, std::string> app_page_address(std::string_view local_app_origin);
std::expected<url::Url, std::string> start_address(const url::Url& web_origin,
                                                   std::string_view start_path);

}  // namespace kestol

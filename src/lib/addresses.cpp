/*
 * Turns build-time text into parsed addresses: the web origin, the app page from the local app
 * origin, and the start address joined onto the web origin. Each failure becomes one string: the
 * constant's stop message, then ": " and the parser's message.
 */
#include "lib/addresses.h"

#include <fmt/format.h>

namespace kestol {
namespace {

std::unexpected<std::string> stop(std::string_view message, const url::Error& error) {
  return std::unexpected(fmt::format("{}: {}", message, error.message));
}

}  // namespace

std::expected<url::Url, std::string> parse_web_origin(std::string_view web_origin) {
  auto parsed = url::Url::parse(web_origin);
  if (!parsed) return stop(WEB_ORIGIN_INVALID, parsed.error());
  return *parsed;
}

std::expected<url::Url, std::string> app_page_address(std::string_view local_app_origin) {
  auto origin = url::Url::parse(local_app_origin);
  if (!origin) return stop(APP_PAGE_ADDRESS_INVALID, origin.error());
  // Parsing the origin and joining it can fail separately, so each failure has its own message.
  auto page = origin->join("");
  if (!page) return stop(APP_PAGE_PATH_INVALID, page.error());
  return *page;
}

std::expected<url::Url, std::string> start_address(const url::Url& web_origin,
                                                   std::string_view start_path) {
  auto start = web_origin.join(start_path);
  if (!start) return stop(START_PATH_INVALID, start.error());
  return *start;
}

}  // namespace kestol

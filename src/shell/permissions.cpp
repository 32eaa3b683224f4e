/*
 * Parses JSON permission sets into entries and decides whether a command may run for a given
 * window and page. parse reads each set's window patterns, commands, local flag and address
 * patterns, replacing "$WEB_ORIGIN" with the given web origin. allows needs one entry that lists
 * the command and has a window pattern glob-matching the label. That entry must also either cover
 * local pages while the page is local, or have an address pattern matching the page.
 */
#include "shell/permissions.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kestol::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy match with one backtrack point: linear in practice, never exponential.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch after a star, the star takes one more character and matching restarts right
      // after it; e.g. "a*c" on "abbc" retries 'c' at text positions 2, then 3, where it matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<Permissions> Permissions::parse(std::string_view json, const url::Url& web_origin) {
  const std::string origin = web_origin.origin().serialize();
  // With exceptions off, text that is not valid JSON yields a value that is not an array, so it
  // fails below.
  auto document = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!document.is_array()) return fail("the permission sets are not a JSON array");
  std::vector<Entry> entries;
  for (const auto& item : document) {
    Entry entry;
    try {
      entry.identifier = item.at("identifier").get<std::string>();
      entry.windows = item.at("windows").get<std::vector<std::string>>();
      entry.local = item.value("local", false);
      for (std::string pattern : item.value("remote", std::vector<std::string>{})) {
        // Only the first "$WEB_ORIGIN" in a pattern is replaced.
        if (auto at = pattern.find("$WEB_ORIGIN"); at != std::string::npos)
          pattern.replace(at, std::string_view("$WEB_ORIGIN").size(), origin);
        entry.remote_urls.push_back(std::move(pattern));
      }
      entry.commands = item.at("commands").get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception& error) {
      // A missing "identifier", "windows" or "commands", or a value of the wrong type, fails the
      // whole parse; no partial set is returned.
      return fail(fmt::format("a permission set is malformed: {}", error.what()));
    }
    entries.push_back(std::move(entry));
  }
  return Permissions(std::move(entries));
}

namespace {

// Whether the page at `page` matches an address pattern. "<origin>/*" covers every page of that
// origin and is decided on the page's parsed origin; other patterns are matched against the
// address without any credentials it carries.
bool remote_matches(std::string_view pattern, const url::Url& page) {
  if (pattern.ends_with("/*")) {
    const std::string_view prefix = pattern.substr(0, pattern.size() - 2);
    auto origin = url::Url::parse(prefix);
    if (origin && origin->origin().serialize() == prefix) return url::same_origin(page, *origin);
  }
  std::string address = fmt::format("{}{}{}{}{}{}", page.protocol(), page.has_host() ? "//" : "",
                                    page.host(), page.pathname(), page.search(), page.hash());
  return glob_match(pattern, address);
}

}  // namespace

bool Permissions::allows(std::string_view command, std::string_view window_label,
                         const url::Url& page, std::string_view local_origin) const {
  // The page counts as local only when its origin string equals `local_origin` exactly.
  const bool page_is_local = url::origin_string(page) == local_origin;
  return std::ranges::any_of(entries_, [&](const Entry& entry) {
    // Command names are compared exactly; they are not glob patterns.
    if (std::ranges::find(entry.commands, command) == entry.commands.end()) return false;
    const bool window_matches = std::ranges::any_of(entry.windows, [&](const std::string& pattern) {
      return glob_match(pattern, window_label);
    });
    if (!window_matches) return false;
    if (entry.local && page_is_local) return true;
    return std::ranges::any_of(entry.remote_urls, [&](const std::string& pattern) {
      return remote_matches(pattern, page);
    });
  });
}

}  // namespace kestol::shell

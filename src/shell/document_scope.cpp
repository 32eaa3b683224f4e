/*
 * Decides whether an address lies within listed origins and path prefixes. It also writes the same
 * scopes as a JSON content rule list: top-level documents outside every scope are blocked, and
 * frames load only http, https, about, data and blob addresses.
 */
#include "shell/document_scope.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kestol::shell {
namespace {

// The filters accept a small regular-expression language: no alternation, no counted repeats.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each metacharacter is escaped so an origin's dots and a path's symbols match literally.
    if (std::string_view(".*+?^$()[]{}|\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

nlohmann::json rule(std::string filter, const char* context, const char* action) {
  // Matching is case-sensitive and applies only to document loads in the given load context.
  return {{"trigger",
           {{"url-filter", std::move(filter)},
            {"url-filter-is-case-sensitive", true},
            {"resource-type", {"document"}},
            {"load-context", {context}}}},
          {"action", {{"type", action}}}};
}

}  // namespace

bool path_within(std::string_view path, std::string_view listed) {
  // The prefix must end at a segment boundary: "/docs" holds "/docs" and "/docs/a" but not
  // "/docsx".
  return path.starts_with(listed) && (path.size() == listed.size() || path[listed.size()] == '/');
}

bool DocumentScope::contains(const url::Url& address) const {
  // Origins compare as serialized strings; a scope with no paths holds the whole origin.
  if (url::origin_string(address) != origin) return false;
  return paths.empty() || std::ranges::any_of(paths, [&](const std::string& listed) {
           return path_within(address.pathname(), listed);
         });
}

bool in_scope(std::span<const DocumentScope> scopes, const url::Url& address) {
  return std::ranges::any_of(scopes,
                             [&](const DocumentScope& scope) { return scope.contains(address); });
}

std::string content_rule_list(std::span<const DocumentScope> scopes) {
  nlohmann::json rules = nlohmann::json::array();
  // Later rules of the "ignore-previous-rules" kind lift the blocks before them.
  rules.push_back(rule(".*", "top-frame", "block"));
  for (const DocumentScope& scope : scopes) {
    // The address text the engine matches may carry credentials before the host.
    const auto scheme_end = scope.origin.find("://");
    // An origin without "://" adds no allowance.
    if (scheme_end == std::string::npos) continue;
    const std::string head = "^" + escaped(scope.origin.substr(0, scheme_end)) + "://([^/?#@]*@)?" +
                             escaped(scope.origin.substr(scheme_end + 3));
    std::vector<std::string> ends;
    if (scope.paths.empty()) {
      ends = {"$", "[/?#]"};
    } else {
      for (const std::string& path : scope.paths) {
        ends.push_back(escaped(path) + "$");
        ends.push_back(escaped(path) + "[/?#]");
      }
    }
    for (const std::string& end : ends)
      rules.push_back(rule(head + end, "top-frame", "ignore-previous-rules"));
  }
  rules.push_back(rule(".*", "child-frame", "block"));
  for (const char* scheme : {"^https?:", "^about:", "^data:", "^blob:"})
    rules.push_back(rule(scheme, "child-frame", "ignore-previous-rules"));
  return rules.dump();
}

}  // namespace kestol::shell

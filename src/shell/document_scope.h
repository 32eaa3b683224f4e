// Which documents a window's top-level frame may load: one table that the program's navigation
// hook decides by, and that a backend turns into rules its engine applies before any request.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "url/url.h"

namespace kestol::shell {

struct DocumentScope {
  // The origin string (scheme "://" host, ":" port only when not the default) of the documents.
  std::string origin;
  // Paths that belong to the scope, each with everything below it ("/api" covers "/api/items",
  // not "/apis"); the comparison is exact and case-sensitive. Empty: every path of the origin.
  std::vector<std::string> paths;

  bool contains(const url::Url& address) const;
};

bool in_scope(std::span<const DocumentScope> scopes, const url::Url& address);

// Whether `path` equals `listed` or lies below it.
bool path_within(std::string_view path, std::string_view listed);

// The scopes as a content rule list in the JSON form that WebKit's content blockers read:
// every top-level document outside the scopes is blocked before its request is made, and an
// embedded frame may load only http, https, about, data and blob documents.
std::string content_rule_list(std::span<const DocumentScope> scopes);

}  // namespace kestol::shell

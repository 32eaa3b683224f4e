// Which page may call which native command, in which window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"
#include "url/url.h"

namespace kestol::shell {

class Permissions {
 public:
  struct Entry {
    std::string identifier;
    std::vector<std::string> windows;      // window-label patterns ("*" matches any run)
    bool local = false;                    // pages under the local app origin
    std::vector<std::string> remote_urls;  // address patterns ("*" matches any run)
    std::vector<std::string> commands;
  };

  // Reads the permission sets from their JSON text. "$WEB_ORIGIN" in an address pattern
  // stands for the web origin's serialisation (scheme://host[:port]).
  static Result<Permissions> parse(std::string_view json, const url::Url& web_origin);

  Permissions() = default;
  explicit Permissions(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // `local_origin` is the origin string of the shell's local app origin; `page` is the address
  // of the calling window's top-level document as the engine reports it.
  bool allows(std::string_view command, std::string_view window_label, const url::Url& page,
              std::string_view local_origin) const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Whole-text match where "*" stands for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace kestol::shell

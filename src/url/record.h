// The URL record of the standard, as the parser builds it before it is serialised into a Url.
// Internal to the url library.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace kestol::url::detail {

// A list of path segments kept as their serialisation ("/a/b") and where each one starts, so
// that appending and removing a segment cost no allocation of their own.
class Path {
 public:
  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  std::string_view operator[](size_t i) const {
    size_t begin = starts_[i] + 1;
    size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
    return std::string_view(text_).substr(begin, end - begin);
  }
  void push_back(std::string_view segment) {
    starts_.push_back(text_.size());
    text_ += '/';
    text_ += segment;
  }
  void pop_back() {
    text_.resize(starts_.back());
    starts_.pop_back();
  }
  void clear() {
    text_.clear();
    starts_.clear();
  }
  const std::string& serialization() const { return text_; }

 private:
  std::string text_;
  std::vector<size_t> starts_;
};

struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised host; null when the address has none
  std::optional<uint16_t> port;     // null when absent or the scheme's default
  bool has_opaque_path = false;
  std::string opaque_path;  // when has_opaque_path
  Path path;                // otherwise: the segments
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The basic URL parser without a state override, on UTF-8 input.
std::expected<Record, Error> basic_parse(std::string_view input, const Record* base);

bool is_special_scheme(std::string_view scheme);
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace kestol::url::detail

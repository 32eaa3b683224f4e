// Command-line options of the release tool: "--name value" or "--name=value", then positionals.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestol::release {

struct OptionRule {
  std::string_view name;  // without the leading "--"
  bool takes_value = true;
  bool repeatable = false;
};

class Options {
 public:
  // Fails with a one-line description of the mistake.
  static std::expected<Options, std::string> parse(std::span<const std::string_view> args,
                                                   std::span<const OptionRule> rules,
                                                   std::size_t max_positionals);

  bool has(std::string_view name) const { return values_.contains(name); }
  std::optional<std::string> value(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  const std::vector<std::string>& positionals() const { return positionals_; }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::vector<std::string> positionals_;
};

}  // namespace kestol::release

/*
 * Parses the argument list left to right against a table of rules. Each "--name" must match a
 * rule; its value comes from "=..." or from the next argument, and is appended to that name's list
 * in a map, so repeated options keep their order. Every other argument, and everything after a
 * bare "--", is a positional, up to max_positionals. Options and positionals may be mixed in any
 * order. value() answers the first occurrence of a name and values() all of them.
 */
#include "release/options.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestol::release {

std::expected<Options, std::string> Options::parse(std::span<const std::string_view> args,
                                                   std::span<const OptionRule> rules,
                                                   std::size_t max_positionals) {
  Options options;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // An argument such as "-h" or "-" does not start with "--", so it is taken as a positional
    // rather than as an option.
    if (options_ended || !arg.starts_with("--")) {
      // The limit is checked before adding, so a max_positionals of 0 turns any positional into an
      // error.
      if (options.positionals_.size() == max_positionals) {
        return std::unexpected(fmt::format("unexpected argument '{}'", arg));
      }
      options.positionals_.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string_view name = arg.substr(2);
    std::optional<std::string_view> inline_value;
    // Only the first '=' splits, so "--notes=a=b" gives the value "a=b", and "--=x" gives an empty
    // name that no rule matches.
    if (auto equals = name.find('='); equals != std::string_view::npos) {
      inline_value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    auto rule = std::ranges::find(rules, name, &OptionRule::name);
    if (rule == rules.end()) return std::unexpected(fmt::format("unknown option '--{}'", name));
    if (!rule->repeatable && options.has(name)) {
      return std::unexpected(fmt::format("option '--{}' given more than once", name));
    }
    std::string value;
    if (rule->takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return std::unexpected(fmt::format("option '--{}' needs a value", name));
      }
    } else if (inline_value) {
      return std::unexpected(fmt::format("option '--{}' takes no value", name));
    }
    // A flag is stored with an empty value, so has() sees it; an entry is only ever created by
    // this push_back, which keeps every list non-empty.
    options.values_[std::string(name)].push_back(std::move(value));
  }
  return options;
}

std::optional<std::string> Options::value(std::string_view name) const {
  auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  // The list is never empty (see parse), so front() is the first occurrence.
  return found->second.front();
}

std::vector<std::string> Options::values(std::string_view name) const {
  auto found = values_.find(name);
  return found == values_.end() ? std::vector<std::string>{} : found->second;
}

}  // namespace kestol::release

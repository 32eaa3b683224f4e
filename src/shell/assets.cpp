/*
 * Answers the entry for an exact request path, or the fallback entry for any other path.
 */
#include "shell/assets.h"

namespace kestol::shell {

AssetTable::AssetTable(std::map<std::string, Asset, std::less<>> entries, std::string fallback)
    : entries_(std::move(entries)), fallback_(std::move(fallback)) {}

const Asset& AssetTable::resolve(std::string_view path) const {
  if (auto found = entries_.find(path); found != entries_.end()) return found->second;
  // at() throws std::out_of_range when the fallback names no entry.
  return entries_.at(fallback_);
}

}  // namespace kestol::shell

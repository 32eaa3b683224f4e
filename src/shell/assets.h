// The pages the shell serves under its local app origin.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kestol::shell {

struct Asset {
  std::string_view bytes;
  std::string_view mime_type;
};

class AssetTable {
 public:
  // `fallback` names the entry served for every path the table does not hold.
  AssetTable(std::map<std::string, Asset, std::less<>> entries, std::string fallback);

  // The entry for a request path ("/index.html"); any other path answers the fallback.
  const Asset& resolve(std::string_view path) const;

 private:
  std::map<std::string, Asset, std::less<>> entries_;
  std::string fallback_;
};

}  // namespace kestol::shell

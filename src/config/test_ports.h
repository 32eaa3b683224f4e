// The loopback ports of a program built for tests, chosen by the test that starts it (see
// cmake/test_build_settings.cpp.in). The program as shipped never includes this.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kestol::config {

// `address` (scheme://host:port[/path]) with its port replaced by `port`, when `port` is a port
// number from 1 to 65535 in decimal digits; otherwise, and when `address` names no port,
// `address` as it is.
inline std::string with_port(std::string_view address, const char* port) {
  const std::string_view digits = port ? port : "";
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::string(address);
  const long number = std::strtol(port, nullptr, 10);
  if (number < 1 || number > 65535) return std::string(address);
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::string(address);
  const size_t authority = scheme + 3;
  const size_t path = std::min(address.find('/', authority), address.size());
  const size_t colon = address.rfind(':', path);
  if (colon == std::string_view::npos || colon < authority ||
      address.substr(colon + 1, path - colon - 1).find_first_not_of("0123456789") !=
          std::string_view::npos)
    return std::string(address);
  return std::string(address.substr(0, colon + 1)) + std::to_string(number) +
         std::string(address.substr(path));
}

// with_port(address, the environment variable `name`).
inline std::string with_port_from_environment(std::string_view address, const char* name) {
  return with_port(address, std::getenv(name));
}

}  // namespace kestol::config

// The failure value of the updater: the exact text a caller writes into its record or prints.
#pragma once

#include <string>

namespace kestol::updater {

struct Error {
  std::string message;
};

}  // namespace kestol::updater

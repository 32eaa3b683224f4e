#pragma once

#include <expected>
#include <string>

namespace kestol::shell {

// A failure of the shell or of a window operation; `message` is the text a record shows.
struct Error {
  std::string message;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

}  // namespace kestol::shell

// System libraries opened while the program runs rather than when it starts: code that only the
// update task needs, late, does not make every start load it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "updater/error.h"

namespace kestol::updater {

// A library opened by its file name (the name it is installed under, such as "libcurl.so.4"),
// for the rest of the process: it is never closed.
class RuntimeLibrary {
 public:
  // Fails with the loader's own text.
  static std::expected<RuntimeLibrary, Error> open(const char* name);

  // Points `slot` at the library's function `name`; fails with the loader's own text.
  template <typename F>
  std::expected<void, Error> bind(const char* name, F*& slot) const {
    auto found = symbol(name);
    if (!found) return std::unexpected(found.error());
    slot = reinterpret_cast<F*>(*found);
    return {};
  }

 private:
  explicit RuntimeLibrary(void* handle) : handle_(handle) {}
  std::expected<void*, Error> symbol(const char* name) const;

  void* handle_;
};

// "<what> could not be loaded: <the loader's text>".
inline std::string library_failure_text(std::string_view what, const Error& cause) {
  return std::string(what) + " could not be loaded: " + cause.message;
}

}  // namespace kestol::updater

#include "updater/runtime_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

namespace kestol::updater {

std::expected<RuntimeLibrary, Error> RuntimeLibrary::open(const char* name) {
  // Its own names stay to itself: nothing else in the process binds to them.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    return std::unexpected(Error{text ? text : fmt::format("{}: cannot be opened", name)});
  }
  return RuntimeLibrary(handle);
}

std::expected<void*, Error> RuntimeLibrary::symbol(const char* name) const {
  dlerror();
  void* found = dlsym(handle_, name);
  if (!found) {
    const char* text = dlerror();
    return std::unexpected(Error{text ? text : fmt::format("{}: no such function", name)});
  }
  return found;
}

}  // namespace kestol::updater

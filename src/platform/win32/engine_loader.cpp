/*
 * Loads the WebView2 loader DLL, resolves the two functions the program calls in it, and asks it
 * for the installed runtime's version before an EngineLoader is handed out. Each failed step frees
 * the module and returns a message that names what is missing or damaged. The EngineLoader then
 * owns the module, and create_environment forwards to the resolved function, which stays usable
 * only while that module is loaded.
 */
#include "platform/win32/engine_loader.h"

#include <fmt/format.h>

#include <utility>

#include "platform/win32/text.h"

namespace kestol::win32 {

shell::Result<EngineLoader> EngineLoader::load() {
  // The search flags limit the lookup to the program's folder and System32, so the current folder
  // and PATH are never searched.
  HMODULE module =
      LoadLibraryExW(ENGINE_LOADER_DLL, nullptr,
                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module)
    return shell::fail(
        fmt::format("the WebView2 loader (WebView2Loader.dll) is missing beside the "
                    "program: {}",
                    os_error_text(GetLastError())));
  using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  auto version = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
      GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!version || !create) {
    FreeLibrary(module);
    return shell::fail("the WebView2 loader (WebView2Loader.dll) is damaged");
  }
  LPWSTR installed = nullptr;
  // The version string is allocated by the loader and freed with CoTaskMemFree; only whether it
  // came back matters here.
  HRESULT result = version(nullptr, &installed);
  bool found = SUCCEEDED(result) && installed != nullptr;
  CoTaskMemFree(installed);
  if (!found) {
    FreeLibrary(module);
    // A call that succeeded but gave no string is reported as
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), shown as 0x80070002.
    return shell::fail(fmt::format(
        "the Microsoft Edge WebView2 runtime is not installed on this system (0x{:08X})",
        static_cast<unsigned long>(FAILED(result) ? result
                                                  : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))));
  }
  return EngineLoader(module, create);
}

// The source is left with a null module, so only one destructor frees the DLL.
EngineLoader::EngineLoader(EngineLoader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      create_(std::exchange(other.create_, nullptr)) {}

EngineLoader::~EngineLoader() {
  if (module_) FreeLibrary(module_);
}

HRESULT EngineLoader::create_environment(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
  // Must not be called on a loader that was moved from, whose function pointer is null.
  return create_(browser_folder, data_folder, options, done);
}

}  // namespace kestol::win32

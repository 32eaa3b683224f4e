// WebView2Loader.dll, which finds the installed WebView2 runtime: loaded beside the program at
// start, so that a missing loader or runtime fails the start with a message, not a system
// dialog.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include "shell/error.h"

namespace kestol::win32 {

inline constexpr const wchar_t* ENGINE_LOADER_DLL = L"WebView2Loader.dll";

class EngineLoader {
 public:
  // Loads the DLL and checks that a runtime is installed; the error says which is missing.
  static shell::Result<EngineLoader> load();

  EngineLoader(EngineLoader&& other) noexcept;
  EngineLoader& operator=(EngineLoader&&) = delete;
  ~EngineLoader();

  HRESULT create_environment(
      PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

 private:
  using CreateEnvironment =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  EngineLoader(HMODULE module, CreateEnvironment create) : module_(module), create_(create) {}

  HMODULE module_ = nullptr;
  CreateEnvironment create_ = nullptr;
};

}  // namespace kestol::win32

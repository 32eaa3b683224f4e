// The placement store as a service of the shell: loads the placement file when the shell is
// built, puts every new window back where it was, follows its notices and writes the file when
// the application exits.
#pragma once

#include <string>

#include "shell/service.h"
#include "system/path.h"
#include "window_state/store.h"

namespace kestol::window_state {

// The target of the store's diagnostic records.
inline constexpr std::string_view LOG_TARGET = "kestol_window_state";

class WindowStateService final : public shell::Service {
 public:
  // The file is `file_name` in the per-user configuration folder joined with `identifier`.
  explicit WindowStateService(std::string identifier, uint32_t flags = TRACKED,
                              std::string file_name = FILE_NAME);

  shell::Result<> setup(shell::AppHandle& app) override;
  void on_window_created(shell::AppHandle& app, shell::Window& window) override;
  void on_event(shell::AppHandle& app, const shell::Event& event) override;

  const Store& store() const { return store_; }

 private:
  std::expected<system::Path, std::string> file_path() const;
  void write_file(shell::AppHandle& app);

  std::string identifier_;
  std::string file_name_;
  Store store_;
};

}  // namespace kestol::window_state

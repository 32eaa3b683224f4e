/*
 * Ties the placement store to the shell's lifecycle. Setup reads the file into the store once, and
 * each new window is handed to the store to be restored. Move, resize and close notices update the
 * store, and the exit event writes its table back. The file path is worked out again for reading
 * and for writing, from the configuration folder, the identifier and the file name.
 */
#include "window_state/service.h"

#include "log/log.h"
#include "shell/app.h"
#include "system/system.h"
#include "window_state/state_file.h"

namespace kestol::window_state {

WindowStateService::WindowStateService(std::string identifier, uint32_t flags,
                                       std::string file_name)
    : identifier_(std::move(identifier)), file_name_(std::move(file_name)), store_(flags) {}

// Example: identifier "app" with the default name gives the configuration folder / app /
// .window-state.json; a missing configuration folder passes its error on unchanged.
std::expected<system::Path, std::string> WindowStateService::file_path() const {
  auto folder = system::config_dir();
  if (!folder) return std::unexpected(folder.error());
  return *folder / system::from_utf8(identifier_) / system::from_utf8(file_name_);
}

// A file that is missing or breaks the rules leaves the table empty: the run starts as the first
// one did, and the file is written afresh at exit.
shell::Result<> WindowStateService::setup(shell::AppHandle&) {
  // Every failure here is logged and setup still answers success, so neither a missing folder nor
  // a broken file stops the shell from starting.
  auto path = file_path();
  if (!path) {
    log::debug(LOG_TARGET, "no configuration folder: {}", path.error());
    return {};
  }
  auto table = load_table(*path);
  if (!table) {
    log::debug(LOG_TARGET, "placements not loaded: {}", table.error());
    return {};
  }
  store_.load(std::move(*table));
  return {};
}

void WindowStateService::on_window_created(shell::AppHandle&, shell::Window& window) {
  if (auto restored = store_.window_created(window); !restored)
    log::debug(LOG_TARGET, "window \"{}\" not restored: {}", window.label(),
               restored.error().message);
  else
    log::debug(LOG_TARGET, "window \"{}\" restored", window.label());
}

void WindowStateService::on_event(shell::AppHandle& app, const shell::Event& event) {
  if (std::holds_alternative<shell::Exit>(event)) return write_file(app);
  const auto* notice = std::get_if<shell::WindowEvent>(&event);
  if (!notice) return;
  // A notice for a label the application no longer knows is dropped.
  auto window = app.window(notice->label);
  if (!window) return;
  switch (notice->kind) {
    case shell::WindowEvent::Kind::Moved: store_.moved(*window, notice->position); break;
    case shell::WindowEvent::Kind::Resized: store_.resized(*window, notice->size); break;
    case shell::WindowEvent::Kind::CloseRequested: store_.close_requested(*window); break;
    default: break;
  }
}

void WindowStateService::write_file(shell::AppHandle& app) {
  auto path = file_path();
  if (!path) {
    log::debug(LOG_TARGET, "placements not written: {}", path.error());
    return;
  }
  // The store looks up each label's window through this callback, which answers the raw pointer
  // held by the result of app.window; the lambda refers to app by reference.
  auto table = store_.table_for_writing(
      [&](std::string_view label) -> shell::Window* { return app.window(label).get(); });
  if (auto saved = save_table(*path, table); !saved) {
    log::debug(LOG_TARGET, "placements not written: {}", saved.error());
    return;
  }
  log::debug(LOG_TARGET, "placements written to {}", system::utf8(*path));
}

}  // namespace kestol::window_state

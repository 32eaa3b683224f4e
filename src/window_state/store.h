// The placement store: the table of placements during a run, how a window is put back where its
// record says, and how the record follows the window. Written against the shell's window
// interface only, so every backend runs it unchanged.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>

#include "shell/window.h"
#include "window_state/record.h"

namespace kestol::window_state {

class Store {
 public:
  explicit Store(uint32_t flags = TRACKED) : flags_(flags) {}

  // Replaces the table, as loaded from the file.
  void load(PlacementTable table);
  PlacementTable table() const;

  // A window has just been created: put it back where its record says, then make sure the table
  // has a record for it even when that failed. Answers how the restore went.
  shell::Result<> window_created(shell::Window& window);

  // Puts the window back where its record says, or, without a record, records it as it is.
  shell::Result<> restore(shell::Window& window);

  // The window's notices.
  void moved(shell::Window& window, shell::PhysicalPosition position);
  void resized(shell::Window& window, shell::PhysicalSize size);
  void close_requested(shell::Window& window);

  // The table to write at exit, after recording every window that `open_window` still finds by
  // its label (nullptr for labels without a window).
  PlacementTable table_for_writing(
      const std::function<shell::Window*(std::string_view label)>& open_window);

 private:
  shell::Result<> capture(shell::Window& window, PlacementRecord& record) const;
  shell::Result<> put_back(shell::Window& window, const PlacementRecord& record) const;
  bool tracks(uint32_t flag) const { return (flags_ & flag) != 0; }

  const uint32_t flags_;
  mutable std::mutex table_lock_;
  PlacementTable table_;
  // Set while a restore runs. A restore's own actions may report moves and resizes on this very
  // thread, before they return; those notices see the flag and are dropped without waiting.
  std::atomic<int> restoring_{0};
};

}  // namespace kestol::window_state

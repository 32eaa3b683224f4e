// The single-instance rendezvous on Windows: the running copy owns a named mutex and a hidden
// receiving window; a later copy finds the window and sends it its working folder and command
// line in one WM_COPYDATA message.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "single_instance/names.h"
#include "single_instance/payload.h"

namespace kestol::win32 {

// The running copy's mutex and receiving window, for the life of the process. Dropping it
// destroys the window (releasing the delivery function) and releases and closes the mutex.
// Create and drop it on the thread that runs the message loop.
class SingleInstanceHold {
 public:
  // Called in the window procedure, inside the dispatch of WM_COPYDATA; the sender waits until
  // it returns.
  using Deliver = std::function<void(single_instance::Handoff)>;

  ~SingleInstanceHold();
  SingleInstanceHold(const SingleInstanceHold&) = delete;
  SingleInstanceHold& operator=(const SingleInstanceHold&) = delete;

  struct Handles;
  explicit SingleInstanceHold(std::unique_ptr<Handles> handles);

 private:
  std::unique_ptr<Handles> handles_;
};

// The mutex exists already: another copy runs.
struct OtherCopyRuns {};

// Creates the mutex, owned. When it did not exist (or could not be created at all) this is the
// first copy: registers the window class and creates the receiving window around `deliver`.
std::variant<std::unique_ptr<SingleInstanceHold>, OtherCopyRuns> claim_single_instance(
    const single_instance::Names& names, SingleInstanceHold::Deliver deliver);

struct ForwardResult {
  enum class Kind { Delivered, WindowNotFound, Failed };
  Kind kind;
  unsigned long error = 0;  // Failed: GetLastError
};

inline constexpr int SEARCH_STEP_MS = 25;
inline constexpr int SEARCH_LOOKS = 40;
inline constexpr unsigned FORWARD_TIMEOUT_MS = 10000;

// A later copy's hand-off: finds the receiving window (SEARCH_LOOKS looks, SEARCH_STEP_MS
// apart), lets its process take the foreground, and sends it `payload` in format 1543.
ForwardResult forward_to_running_copy(const single_instance::Names& names,
                                      const std::string& payload);

// This process's working folder and command line (the program path first), as format 1543.
std::string own_handoff_payload();

// What a later copy does before it ends: forwards its own hand-off to the running copy and
// records a warning when the window was not found or the message was not taken.
void hand_over_to_running_copy(const single_instance::Names& names);

}  // namespace kestol::win32

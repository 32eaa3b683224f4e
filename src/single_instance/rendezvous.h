// Where copies of the program meet on a POSIX system: a folder that only the user can open,
// holding a lock file that one copy at a time can hold and the socket on which that copy takes
// hand-offs. The kernel releases the lock when its holder ends, however it ends, so a copy that
// crashed never stops the next one from starting.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "single_instance/names.h"
#include "single_instance/payload.h"

namespace kestol::single_instance {

using Milliseconds = std::chrono::milliseconds;

// The per-user folder of the rendezvous, created when missing: "<identifier>-si" under
// $XDG_RUNTIME_DIR, or "<identifier>-si-<uid>" under `fallback_parent` when that is not set.
// Fails unless the folder is the user's own, is not a link and is open to no one else.
std::expected<std::filesystem::path, std::string> rendezvous_folder(
    std::string_view identifier, const std::filesystem::path& fallback_parent);

// The running copy's hold on the rendezvous: the lock, and once listening, the socket and the
// thread that answers on it. Dropping it stops the thread, removes the socket and frees the lock.
class Claim {
 public:
  // Called on the listening thread with the hand-offs from processes of the same user that have
  // arrived together, never none, in the order their senders connected; each sender waits for
  // its answer until this returns. `stop` is triggered when the claim is dropped.
  using Deliver = std::function<void(std::vector<Handoff>, std::stop_token stop)>;

  ~Claim();
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  // Opens the socket (replacing one left by an earlier holder). From then on later copies find
  // it and connect; their hand-offs wait, unanswered, until serve() runs.
  std::expected<void, std::string> listen();
  // Starts answering on the socket that listen() opened, on a thread of the claim's own.
  void serve(Deliver deliver);
  bool listening() const;

  struct Impl;
  explicit Claim(std::unique_ptr<Impl> impl);
  friend std::expected<std::string, std::string> keep_across_exec(std::unique_ptr<Claim> claim);

 private:
  std::unique_ptr<Impl> impl_;
};

// Another copy holds the lock.
struct AlreadyRunning {};

// The environment variable through which a launcher tells the program it execs which of its open
// descriptors are the claim: "LOCK,SOCKET", each as "NUMBER:DEVICE:INODE", the descriptor's
// number and the device and inode of what it is open on.
inline constexpr const char* INHERITED_CLAIM = "KESTOL_SINGLE_INSTANCE_CLAIM";

// Lets a listening claim outlive an exec of this process: its lock and socket stay open (they are
// no longer closed on exec) and are no longer this process's to close. Answers the value for
// INHERITED_CLAIM. A claim that is not listening, or already serving, is refused and dropped.
std::expected<std::string, std::string> keep_across_exec(std::unique_ptr<Claim> claim);

// Takes over the claim that a launcher kept across its exec, as named by `inherited` (the value
// of INHERITED_CLAIM), once it has checked it: both descriptors must still be open on what the
// launcher named, the lock must be the lock file in `folder`, held by this process, and the
// socket a Unix stream socket listening on the rendezvous's path. Both are closed on exec from
// then on. When it refuses, it closes those of the two descriptors that are still open on what
// was named (the rendezvous may have been replaced since the launcher's claim) or open on the
// lock file or the socket (so that the lock is free again), and leaves others alone.
std::expected<std::unique_ptr<Claim>, std::string> adopt_claim(const std::filesystem::path& folder,
                                                               const Names& names,
                                                               std::string_view inherited);

// Takes the lock in `folder` without waiting: exactly one process can hold it at a time.
std::expected<std::variant<std::unique_ptr<Claim>, AlreadyRunning>, std::string> claim(
    const std::filesystem::path& folder, const Names& names);

struct HandOffResult {
  enum class Kind {
    Delivered,  // the running copy has answered
    NotFound,   // no running copy took the connection within the search
    Failed,     // connected, but the hand-off was not answered in time or was refused
  };
  Kind kind = Kind::NotFound;
  int error = 0;  // Failed: the errno value
  // Delivered: the running copy read the hand-off's format. A copy from before format 1544
  // answers every hand-off alike, read or not, and so never says it read one.
  bool read = false;
};

struct HandOffTiming {
  Milliseconds search_step{25};
  int search_looks = 40;
  Milliseconds answer_timeout{10000};
};

// A later copy's side: finds the running copy's socket in `folder` and hands it `payload` in
// `format`, then waits for its answer.
HandOffResult hand_off(const std::filesystem::path& folder, const Names& names,
                       std::uint32_t format, std::string_view payload, HandOffTiming timing = {});

// This process's working folder and command line (the program path first), as format 1543.
std::string own_payload();

// A later copy's whole hand-off: hands this process's working folder and command line to the
// running copy, with the startup the desktop gave this launch (format 1544; the current format
// again to a running copy that does not read it, or without one), and writes the warning of a
// hand-off that did not arrive. The caller ends with status 0 whatever the result.
HandOffResult hand_over(const std::filesystem::path& folder, const Names& names);

}  // namespace kestol::single_instance

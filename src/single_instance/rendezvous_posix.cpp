#include "single_instance/rendezvous.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "log/log.h"
#include "single_instance/records.h"

namespace kestol::single_instance {
namespace {

using Clock = std::chrono::steady_clock;

// A hand-off larger than this is refused: no command line comes near it.
constexpr std::uint32_t MAX_PAYLOAD = 16 * 1024 * 1024;
// How long the running copy waits for a connected sender to finish sending.
constexpr Milliseconds RECEIVE_TIMEOUT{10000};
// The answer to a hand-off of a format this copy reads; copies from before format 1544 answered
// every hand-off, read or not, with NOT_READ.
constexpr char READ = 2;
constexpr char NOT_READ = 1;
// The format and the payload's size, each four bytes, least significant first.
constexpr size_t HEADER_SIZE = 8;
// How many senders are read at once; more wait in the socket's queue until one is done.
constexpr size_t MAX_SENDERS = 64;
constexpr size_t READ_CHUNK = 64 * 1024;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Gives up the descriptor without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

std::string system_error(std::string_view what, const std::filesystem::path& path, int error) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(error));
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path))
    return std::unexpected(fmt::format("the socket path {} is too long", text));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

int remaining_ms(Clock::time_point deadline) {
  // Rounded up, so that a wait until the deadline does not end just before it.
  auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

bool same_user(int connection) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
         peer.uid == geteuid();
}

// Waits until `fd` is ready for `events` or the deadline passes (ETIMEDOUT). Answers 0 when
// ready, else the errno value.
int wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd watched{fd, events, 0};
    int ready = ::poll(&watched, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    return 0;
  }
}

// Reads exactly `size` bytes; answers 0, or the errno value (ECONNRESET when the peer closed).
int receive_exactly(int fd, char* into, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (int error = wait_ready(fd, POLLIN, deadline)) return error;
    ssize_t got = ::recv(fd, into, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return errno;
    if (got == 0) return ECONNRESET;
    into += got;
    size -= static_cast<size_t>(got);
  }
  return 0;
}

int send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (int error = wait_ready(fd, POLLOUT, deadline)) return error;
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent < 0) return errno;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return 0;
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t get_u32(const char* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

bool set_close_on_exec(int fd, bool close) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return false;
  flags = close ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC);
  return ::fcntl(fd, F_SETFD, flags) == 0;
}

// A descriptor as a launcher names it to the program it execs: its number, and the device and
// inode of what it is open on. These tell the launcher's descriptors from any other, also once the
// rendezvous's files have been replaced and they are no longer open on them.
struct NamedDescriptor {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

std::optional<NamedDescriptor> name_descriptor(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return NamedDescriptor{fd, status.st_dev, status.st_ino};
}

std::string spell(const NamedDescriptor& named) {
  return fmt::format("{}:{}:{}", named.fd, named.device, named.inode);
}

// The decimal number `text` spells whole, or nothing.
template <typename Number>
std::optional<Number> decimal(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "NUMBER:DEVICE:INODE", as spell() writes it.
std::optional<NamedDescriptor> read_named(std::string_view text) {
  auto first = text.find(':');
  auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto fd = decimal<int>(text.substr(0, first));
  auto device = decimal<dev_t>(text.substr(first + 1, second - first - 1));
  auto inode = decimal<ino_t>(text.substr(second + 1));
  if (!fd || *fd < 0 || !device || !inode) return std::nullopt;
  return NamedDescriptor{*fd, *device, *inode};
}

// Whether the descriptor is still open on what it was named for.
bool still_named(const NamedDescriptor& named) {
  auto now = name_descriptor(named.fd);
  return now && now->device == named.device && now->inode == named.inode;
}

// Whether `fd` is open on the regular file at `path`.
bool is_file_at(int fd, const std::filesystem::path& path) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && S_ISREG(open_file.st_mode) &&
         ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

int socket_option(int fd, int option) {
  int value = -1;
  socklen_t length = sizeof(value);
  return ::getsockopt(fd, SOL_SOCKET, option, &value, &length) == 0 ? value : -1;
}

// Whether `fd` is a Unix stream socket bound to `path`.
bool is_socket_at(int fd, const std::filesystem::path& path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
  if (socket_option(fd, SO_DOMAIN) != AF_UNIX || socket_option(fd, SO_TYPE) != SOCK_STREAM)
    return false;
  sockaddr_un address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  auto offset = offsetof(sockaddr_un, sun_path);
  if (length <= offset) return false;
  std::string_view bound(address.sun_path, ::strnlen(address.sun_path, length - offset));
  return bound == path.native();
}

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A connected sender of this user whose hand-off is being read: the 8-byte header (format,
// payload size), then the payload.
struct Sender {
  Fd connection;
  Clock::time_point deadline;
  std::string message;

  enum class Progress { Reading, Complete, Failed };

  // Reads what has arrived, never more than the message; a sender that closes, fails or names a
  // payload over the limit has failed.
  Progress read_available() {
    for (;;) {
      size_t wanted = HEADER_SIZE;
      if (message.size() >= HEADER_SIZE) {
        if (payload_size() > MAX_PAYLOAD) return Progress::Failed;
        wanted += payload_size();
      }
      if (message.size() == wanted) return Progress::Complete;
      char chunk[READ_CHUNK];
      size_t asked = std::min(sizeof(chunk), wanted - message.size());
      ssize_t got = ::recv(connection.get(), chunk, asked, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Reading;
      if (got <= 0) return Progress::Failed;
      message.append(chunk, static_cast<size_t>(got));
    }
  }

  std::uint32_t format() const { return get_u32(message.data()); }
  std::uint32_t payload_size() const { return get_u32(message.data() + 4); }
  std::string_view payload() const { return std::string_view(message).substr(HEADER_SIZE); }
};

}  // namespace

struct Claim::Impl {
  Fd lock;
  std::filesystem::path socket_path;
  Fd listener;
  Fd wake;  // an eventfd written when the claim is dropped
  std::jthread thread;

  // Hand-offs are read side by side, each within its own time, so that a slow or silent sender
  // holds up no other. Those read whole by the same turn are delivered together, in the order
  // their senders connected, and answered once `deliver` has returned; those that arrive
  // meanwhile wait in the socket's queue and make up the next batch.
  void serve(const Deliver& deliver, std::stop_token stop) {
    if (!set_nonblocking(listener.get())) return;
    std::vector<Sender> senders;  // in the order they connected
    while (!stop.stop_requested()) {
      std::vector<pollfd> watched{{wake.get(), POLLIN, 0}};
      const bool room = senders.size() < MAX_SENDERS;
      if (room) watched.push_back({listener.get(), POLLIN, 0});
      for (const Sender& sender : senders) watched.push_back({sender.connection.get(), POLLIN, 0});
      // Deadlines follow the order of connection: the first sender's comes first.
      int timeout = senders.empty() ? -1 : remaining_ms(senders.front().deadline);
      if (::poll(watched.data(), watched.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[0].revents != 0) return;
      if (room && watched[1].revents != 0) accept_waiting(senders);

      std::vector<Sender> complete;
      const auto now = Clock::now();
      std::erase_if(senders, [&](Sender& sender) {
        switch (sender.read_available()) {
          case Sender::Progress::Reading: return now >= sender.deadline;
          case Sender::Progress::Failed: return true;
          case Sender::Progress::Complete: complete.push_back(std::move(sender)); return true;
        }
        return true;
      });
      if (!complete.empty()) answer(complete, deliver, stop);
    }
  }

  // Takes every connection waiting in the socket's queue, up to the limit; only a process of
  // this user is heard, anyone else is closed on unanswered.
  void accept_waiting(std::vector<Sender>& senders) {
    while (senders.size() < MAX_SENDERS) {
      Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      if (same_user(connection.get()))
        senders.push_back({std::move(connection), Clock::now() + RECEIVE_TIMEOUT, {}});
    }
  }

  // Delivers the hand-offs of `complete`, then answers every sender, those of another format
  // (answered with no reaction) included.
  void answer(std::vector<Sender>& complete, const Deliver& deliver, std::stop_token stop) {
    std::vector<Handoff> batch;
    std::vector<char> answers;
    for (const Sender& sender : complete) {
      auto handoff = sender.format() == FORMAT_WITH_STARTUP
                         ? read_startup_payload(sender.payload())
                         : read_payload(sender.format(), sender.payload());
      answers.push_back(handoff ? READ : NOT_READ);
      if (handoff) batch.push_back(std::move(*handoff));
    }
    if (!batch.empty()) deliver(std::move(batch), stop);
    // A sender reads nothing else from us, so the one byte always fits: never wait for it.
    for (size_t i = 0; i < complete.size(); ++i)
      [[maybe_unused]] auto sent =
          ::send(complete[i].connection.get(), &answers[i], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
};

Claim::Claim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Claim::~Claim() {
  if (impl_->thread.joinable()) {
    impl_->thread.request_stop();
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(impl_->wake.get(), &one, sizeof(one));
    impl_->thread.join();
  }
  // The socket goes before the lock, so that the next holder never finds a live one to remove.
  if (impl_->listener) ::unlink(impl_->socket_path.c_str());
}

std::expected<void, std::string> Claim::listen() {
  if (impl_->listener) return std::unexpected(std::string("already listening"));
  auto address = socket_address(impl_->socket_path);
  if (!address) return std::unexpected(address.error());
  // Only the lock holder touches the socket path, so what is there now was left by a copy that
  // has ended.
  ::unlink(impl_->socket_path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener)
    return std::unexpected(system_error("cannot open a socket for", impl_->socket_path, errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
    return std::unexpected(system_error("cannot bind", impl_->socket_path, errno));
  if (::listen(listener.get(), SOMAXCONN) != 0) {
    int error = errno;
    ::unlink(impl_->socket_path.c_str());
    return std::unexpected(system_error("cannot listen on", impl_->socket_path, error));
  }
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) {
    int error = errno;
    ::unlink(impl_->socket_path.c_str());
    return std::unexpected(system_error("cannot listen on", impl_->socket_path, error));
  }
  impl_->listener = std::move(listener);
  impl_->wake = std::move(wake);
  return {};
}

bool Claim::listening() const { return static_cast<bool>(impl_->listener); }

void Claim::serve(Deliver deliver) {
  if (!impl_->listener || impl_->thread.joinable()) return;
  impl_->thread = std::jthread([impl = impl_.get(), deliver = std::move(deliver)](
                                   std::stop_token stop) { impl->serve(deliver, stop); });
}

std::expected<std::string, std::string> keep_across_exec(std::unique_ptr<Claim> claim) {
  Claim::Impl& impl = *claim->impl_;
  if (!impl.listener) return std::unexpected(std::string("the claim is not listening"));
  if (impl.thread.joinable()) return std::unexpected(std::string("the claim is already serving"));
  if (!set_close_on_exec(impl.lock.get(), false) ||
      !set_close_on_exec(impl.listener.get(), false)) {
    int error = errno;
    set_close_on_exec(impl.lock.get(), true);
    return std::unexpected(
        system_error("cannot keep open across an exec", impl.socket_path, error));
  }
  auto lock = name_descriptor(impl.lock.get());
  auto listener = name_descriptor(impl.listener.get());
  if (!lock || !listener) {
    int error = errno;
    set_close_on_exec(impl.lock.get(), true);
    set_close_on_exec(impl.listener.get(), true);
    return std::unexpected(system_error("cannot inspect the claim on", impl.socket_path, error));
  }
  impl.lock.release();
  impl.listener.release();
  return fmt::format("{},{}", spell(*lock), spell(*listener));
}

std::expected<std::unique_ptr<Claim>, std::string> adopt_claim(const std::filesystem::path& folder,
                                                               const Names& names,
                                                               std::string_view inherited) {
  auto comma = inherited.find(',');
  auto named_lock = read_named(inherited.substr(0, comma));
  auto named_listener =
      comma == std::string_view::npos ? std::nullopt : read_named(inherited.substr(comma + 1));
  if (!named_lock || !named_listener || named_lock->fd == named_listener->fd)
    return std::unexpected(
        fmt::format("{} does not name two descriptors: {:?}", INHERITED_CLAIM, inherited));
  const int lock = named_lock->fd;
  const int listener = named_listener->fd;

  auto lock_path = folder / names.mutex;
  auto socket_path = folder / names.window_class;
  const bool lock_is_ours = is_file_at(lock, lock_path);
  const bool listener_is_ours = is_socket_at(listener, socket_path);
  std::string refused;
  if (!still_named(*named_lock) || !still_named(*named_listener)) {
    refused = fmt::format("descriptors {} and {} are not the ones named", lock, listener);
  } else if (!lock_is_ours) {
    refused = fmt::format("descriptor {} is not open on {}", lock, lock_path.string());
  } else {
    int locked;
    while ((locked = ::flock(lock, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0)
      refused = fmt::format("descriptor {} does not hold the lock on {}", lock, lock_path.string());
  }
  if (refused.empty() && !listener_is_ours)
    refused =
        fmt::format("descriptor {} is not a stream socket on {}", listener, socket_path.string());
  if (refused.empty() && socket_option(listener, SO_ACCEPTCONN) != 1)
    refused = fmt::format("the socket on {} is not listening", socket_path.string());
  if (refused.empty() && (!set_close_on_exec(lock, true) || !set_close_on_exec(listener, true)))
    refused = system_error("cannot close on exec", socket_path, errno);
  Fd wake;
  if (refused.empty()) {
    wake = Fd(::eventfd(0, EFD_CLOEXEC));
    if (!wake) refused = system_error("cannot listen on", socket_path, errno);
  }
  if (!refused.empty()) {
    // The launcher's descriptors go now, also those left on files the rendezvous has replaced
    // since. Whichever way round they were named, so does a descriptor on the lock file or on
    // the socket, so that this process's own check finds the lock free. Others stay open.
    for (const NamedDescriptor& named : {*named_lock, *named_listener})
      if (still_named(named) || is_file_at(named.fd, lock_path) ||
          is_socket_at(named.fd, socket_path))
        ::close(named.fd);
    return std::unexpected(refused);
  }
  auto impl = std::make_unique<Claim::Impl>();
  impl->lock = Fd(lock);
  impl->listener = Fd(listener);
  impl->wake = std::move(wake);
  impl->socket_path = std::move(socket_path);
  return std::make_unique<Claim>(std::move(impl));
}

std::expected<std::filesystem::path, std::string> rendezvous_folder(
    std::string_view identifier, const std::filesystem::path& fallback_parent) {
  uid_t user = geteuid();
  std::filesystem::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && std::filesystem::path(runtime).is_absolute())
    folder = std::filesystem::path(runtime) / fmt::format("{}-si", identifier);
  else
    folder = fallback_parent / fmt::format("{}-si-{}", identifier, user);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(system_error("cannot create", folder, errno));
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0)
    return std::unexpected(system_error("cannot inspect", folder, errno));
  if (!S_ISDIR(status.st_mode))
    return std::unexpected(fmt::format("{} is not a folder", folder.string()));
  if (status.st_uid != user)
    return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
  if ((status.st_mode & 077) != 0)
    return std::unexpected(fmt::format("{} is open to other users", folder.string()));
  return folder;
}

std::expected<std::variant<std::unique_ptr<Claim>, AlreadyRunning>, std::string> claim(
    const std::filesystem::path& folder, const Names& names) {
  auto lock_path = folder / names.mutex;
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(system_error("cannot open", lock_path, errno));
  // Checking and taking are one step: no two processes can both succeed.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return AlreadyRunning{};
    return std::unexpected(system_error("cannot lock", lock_path, errno));
  }
  auto impl = std::make_unique<Claim::Impl>();
  impl->lock = std::move(lock);
  impl->socket_path = folder / names.window_class;
  return std::make_unique<Claim>(std::move(impl));
}

HandOffResult hand_off(const std::filesystem::path& folder, const Names& names,
                       std::uint32_t format, std::string_view payload, HandOffTiming timing) {
  auto address = socket_address(folder / names.window_class);
  if (!address) return {HandOffResult::Kind::NotFound};
  Fd connection;
  for (int look = 0; look < timing.search_looks; ++look) {
    Fd candidate(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (candidate &&
        ::connect(candidate.get(), reinterpret_cast<const sockaddr*>(&*address),
                  sizeof(*address)) == 0 &&
        same_user(candidate.get())) {
      connection = std::move(candidate);
      break;
    }
    std::this_thread::sleep_for(timing.search_step);
  }
  if (!connection) return {HandOffResult::Kind::NotFound};

  if (payload.size() > MAX_PAYLOAD) return {HandOffResult::Kind::Failed, EMSGSIZE};
  auto deadline = Clock::now() + timing.answer_timeout;
  std::string message;
  message.reserve(8 + payload.size());
  put_u32(message, format);
  put_u32(message, static_cast<std::uint32_t>(payload.size()));
  message.append(payload);
  if (int error = send_all(connection.get(), message, deadline))
    return {HandOffResult::Kind::Failed, error};
  char answer = 0;
  if (int error = receive_exactly(connection.get(), &answer, 1, deadline))
    return {HandOffResult::Kind::Failed, error};
  return {HandOffResult::Kind::Delivered, 0, answer == READ};
}

std::string own_payload() {
  std::error_code error;
  std::string folder = std::filesystem::current_path(error).native();
  if (error) folder.clear();
  // Read without a stream: a later copy pays for every library facility it wakes, and a stream
  // sets up the whole locale.
  std::string command_line;
  if (Fd file(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC)); file) {
    char chunk[4096];
    for (;;) {
      ssize_t got = ::read(file.get(), chunk, sizeof(chunk));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      command_line.append(chunk, static_cast<size_t>(got));
    }
  }
  std::vector<std::string> arguments;
  // Each argument ends with a NUL.
  for (size_t start = 0; start < command_line.size();) {
    size_t end = command_line.find('\0', start);
    if (end == std::string::npos) end = command_line.size();
    arguments.push_back(command_line.substr(start, end - start));
    start = end + 1;
  }
  return write_payload(folder, arguments);
}

HandOffResult hand_over(const std::filesystem::path& folder, const Names& names) {
  HandOffTiming timing;
  const std::string payload = own_payload();
  const Startup startup = startup_from_environment();
  HandOffResult result;
  if (startup.empty()) {
    result = hand_off(folder, names, FORMAT_CURRENT, payload, timing);
  } else {
    result = hand_off(folder, names, FORMAT_WITH_STARTUP, write_startup_payload(startup, payload),
                      timing);
    // A running copy from before format 1544 answers it unread: it gets the current format, and
    // brings its window forward without the startup.
    if (result.kind == HandOffResult::Kind::Delivered && !result.read)
      result = hand_off(folder, names, FORMAT_CURRENT, payload, timing);
  }
  if (result.kind == HandOffResult::Kind::NotFound) log::warn(LOG_TARGET, WINDOW_NOT_FOUND);
  if (result.kind == HandOffResult::Kind::Failed)
    log::warn(LOG_TARGET, FORWARD_FAILED, timing.answer_timeout.count(), result.error);
  return result;
}

}  // namespace kestol::single_instance

// The rendezvous between copies, over real locks and sockets; other copies are forked processes.
#include "single_instance/rendezvous.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>

namespace kestol::single_instance {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

const Names NAMES = names("com.kestol.test");
// A search that gives up quickly, for cases where nothing is to be found.
const HandOffTiming SHORT_SEARCH{1ms, 3, 10000ms};

class RendezvousTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestol-si-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    root_ = pattern;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime) saved_runtime_ = runtime;
    setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    auto made = rendezvous_folder("com.kestol.test", root_ / "fallback");
    ASSERT_TRUE(made) << made.error();
    folder_ = *made;
  }
  void TearDown() override {
    if (saved_runtime_)
      setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::unique_ptr<Claim> take() {
    auto claimed = claim(folder_, NAMES);
    if (!claimed || !std::holds_alternative<std::unique_ptr<Claim>>(*claimed)) return nullptr;
    return std::move(std::get<std::unique_ptr<Claim>>(*claimed));
  }

  bool held_elsewhere() {
    auto claimed = claim(folder_, NAMES);
    return claimed && std::holds_alternative<AlreadyRunning>(*claimed);
  }

  std::filesystem::path root_;
  std::filesystem::path folder_;
  std::optional<std::string> saved_runtime_;
};

// Runs `child` in a forked process that ends with its result as status.
pid_t fork_running(const std::function<int()>& child) {
  pid_t pid = fork();
  if (pid == 0) _exit(child());
  return pid;
}

// Hands each hand-off of a batch to `take`, in order.
Claim::Deliver each(std::function<void(Handoff)> take) {
  return [take = std::move(take)](std::vector<Handoff> batch, std::stop_token) {
    for (Handoff& handoff : batch) take(std::move(handoff));
  };
}

// Opens the holder's socket and answers on it with `deliver`.
bool serving(Claim& holder, Claim::Deliver deliver) {
  if (!holder.listen()) return false;
  holder.serve(std::move(deliver));
  return true;
}

int exit_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(RendezvousTest, TheFolderIsPrivateAndUnderTheRuntimeFolder) {
  EXPECT_EQ(folder_, root_ / "com.kestol.test-si");
  struct stat status {};
  ASSERT_EQ(lstat(folder_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  unsetenv("XDG_RUNTIME_DIR");
  auto fallback = rendezvous_folder("com.kestol.test", root_);
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(*fallback, root_ / ("com.kestol.test-si-" + std::to_string(geteuid())));
}

TEST_F(RendezvousTest, AFolderOthersCanOpenOrALinkIsRefused) {
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  EXPECT_FALSE(rendezvous_folder("com.kestol.test", root_));

  std::filesystem::create_directory(root_ / "elsewhere");
  chmod((root_ / "elsewhere").c_str(), 0700);
  std::filesystem::create_directory_symlink(root_ / "elsewhere", root_ / "com.kestol.link-si");
  EXPECT_FALSE(rendezvous_folder("com.kestol.link", root_));
}

TEST_F(RendezvousTest, OneHolderAtATime) {
  auto first = take();
  ASSERT_TRUE(first);
  EXPECT_TRUE(held_elsewhere());
  first.reset();
  EXPECT_TRUE(take());
}

TEST_F(RendezvousTest, OfManyCopiesStartedTogetherExactlyOneHoldsTheLock) {
  constexpr int COPIES = 12;
  int start[2], results[2], release[2];
  ASSERT_EQ(pipe(start), 0);
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(release), 0);
  std::vector<pid_t> copies;
  for (int i = 0; i < COPIES; ++i) {
    copies.push_back(fork_running([&] {
      close(start[1]);
      close(release[1]);
      char go;
      if (read(start[0], &go, 1) != 0) return 3;  // every copy starts when the pipe closes
      auto claimed = claim(folder_, NAMES);
      if (!claimed) return 2;
      char held = std::holds_alternative<std::unique_ptr<Claim>>(*claimed) ? 'H' : 'R';
      if (write(results[1], &held, 1) != 1) return 2;
      // Keep whatever this copy holds until every copy has tried.
      if (read(release[0], &go, 1) != 0) return 3;
      return 0;
    }));
  }
  close(start[0]);
  close(start[1]);
  close(results[1]);
  int holders = 0, others = 0;
  for (int i = 0; i < COPIES; ++i) {
    char held;
    ASSERT_EQ(read(results[0], &held, 1), 1);
    (held == 'H' ? holders : others)++;
  }
  close(release[1]);
  for (pid_t copy : copies) EXPECT_EQ(exit_status(copy), 0);
  EXPECT_EQ(holders, 1);
  EXPECT_EQ(others, COPIES - 1);
}

TEST_F(RendezvousTest, AHandOffReachesTheHolderExactlyAndIsAnsweredAfterDelivery) {
  auto holder = take();
  ASSERT_TRUE(holder);
  std::promise<Handoff> received;
  ASSERT_TRUE(
      serving(*holder, each([&](Handoff handoff) { received.set_value(std::move(handoff)); })));
  const Handoff sent{"/home/user/내 기록", {"/usr/bin/kestol", "a b", "", "\xF0\x9F\x98\x80"}};
  auto result =
      hand_off(folder_, NAMES, FORMAT_CURRENT, write_payload(sent.working_folder, sent.arguments));
  EXPECT_EQ(result.kind, HandOffResult::Kind::Delivered) << result.error;
  auto delivered = received.get_future();
  ASSERT_EQ(delivered.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(delivered.get(), sent);
}

TEST_F(RendezvousTest, TheOlderFormatIsReadAndAnotherFormatIsAnsweredWithoutDelivery) {
  auto holder = take();
  ASSERT_TRUE(holder);
  std::vector<Handoff> received;
  ASSERT_TRUE(
      serving(*holder, each([&](Handoff handoff) { received.push_back(std::move(handoff)); })));
  auto other = hand_off(folder_, NAMES, 7, "/home\0a"s);
  EXPECT_EQ(other.kind, HandOffResult::Kind::Delivered);
  EXPECT_FALSE(other.read);
  auto older = hand_off(folder_, NAMES, FORMAT_PIPE_SEPARATED, "C:\\|a|b\0junk"s);
  EXPECT_EQ(older.kind, HandOffResult::Kind::Delivered);
  EXPECT_TRUE(older.read);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (Handoff{"C:\\", {"a", "b"}}));
}

TEST_F(RendezvousTest, ALaterCopyHandsOverTheDesktopsStartupWithItsCommandLine) {
  auto holder = take();
  ASSERT_TRUE(holder);
  std::promise<Handoff> received;
  ASSERT_TRUE(
      serving(*holder, each([&](Handoff handoff) { received.set_value(std::move(handoff)); })));
  setenv("DESKTOP_STARTUP_ID", "launcher-7-host-kestol-0_TIME1234", 1);
  setenv("XDG_ACTIVATION_TOKEN", "0f9e8d", 1);
  auto result = hand_over(folder_, NAMES);
  unsetenv("DESKTOP_STARTUP_ID");
  unsetenv("XDG_ACTIVATION_TOKEN");
  EXPECT_EQ(result.kind, HandOffResult::Kind::Delivered) << result.error;
  EXPECT_TRUE(result.read);
  auto own = read_payload(FORMAT_CURRENT, own_payload());
  ASSERT_TRUE(own);
  own->startup = {"launcher-7-host-kestol-0_TIME1234", "0f9e8d"};
  EXPECT_EQ(received.get_future().get(), *own);
}

// A running copy from before the startup format: it reads a header and a payload, whatever their
// format, and answers each sender with the one byte 1 once it has them.
class OlderCopy {
 public:
  explicit OlderCopy(const std::filesystem::path& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 8) != 0)
      ADD_FAILURE() << "cannot listen on " << socket_path;
    thread_ = std::thread([this] { serve(); });
  }
  ~OlderCopy() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  // The formats of the hand-offs it has read, in order.
  std::vector<std::uint32_t> formats() {
    std::lock_guard guard(lock_);
    return formats_;
  }

 private:
  static bool read_exactly(int fd, char* into, size_t size) {
    while (size > 0) {
      ssize_t got = read(fd, into, size);
      if (got <= 0) return false;
      into += got;
      size -= static_cast<size_t>(got);
    }
    return true;
  }
  static std::uint32_t u32(const char* bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
  }
  void serve() {
    for (;;) {
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      char head[8];
      if (read_exactly(connection, head, sizeof(head))) {
        std::string payload(u32(head + 4), '\0');
        if (read_exactly(connection, payload.data(), payload.size())) {
          {
            std::lock_guard guard(lock_);
            formats_.push_back(u32(head));
          }
          const char answer = 1;
          [[maybe_unused]] auto sent = write(connection, &answer, 1);
        }
      }
      close(connection);
    }
  }

  int listener_ = -1;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::uint32_t> formats_;
};

TEST_F(RendezvousTest, ARunningCopyThatDoesNotReadTheStartupGetsTheCurrentFormat) {
  auto holder = take();  // the lock, as the older copy holds it
  ASSERT_TRUE(holder);
  OlderCopy older(folder_ / NAMES.window_class);
  unsetenv("XDG_ACTIVATION_TOKEN");
  setenv("DESKTOP_STARTUP_ID", "launcher-8-host-kestol-0_TIME5678", 1);
  auto with_startup = hand_over(folder_, NAMES);
  unsetenv("DESKTOP_STARTUP_ID");
  auto without = hand_over(folder_, NAMES);
  EXPECT_EQ(with_startup.kind, HandOffResult::Kind::Delivered) << with_startup.error;
  EXPECT_EQ(without.kind, HandOffResult::Kind::Delivered) << without.error;
  EXPECT_EQ(older.formats(),
            (std::vector<std::uint32_t>{FORMAT_WITH_STARTUP, FORMAT_CURRENT, FORMAT_CURRENT}));
}

// The bytes a sender puts before its payload: the format and the payload's size.
std::string header(std::uint32_t format, std::uint32_t size) {
  std::string bytes;
  for (std::uint32_t value : {format, size})
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  return bytes;
}

// A sender by hand: connects to `path` and sends `bytes`, without waiting for an answer.
int send_bytes(const std::filesystem::path& path, std::string_view bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the running copy has answered or closed the connection by now.
bool heard_back(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return poll(&watched, 1, 0) == 1;
}

// What the running copy sent before closing, waiting for it at most 10 s: its answer, or nothing.
std::string reply(int fd) {
  pollfd watched{fd, POLLIN, 0};
  if (poll(&watched, 1, 10000) != 1) return "(no reply in time)";
  char bytes[2];
  ssize_t got = recv(fd, bytes, sizeof(bytes), 0);
  return got < 0 ? "(failed)" : std::string(bytes, static_cast<size_t>(got));
}

// Holds each batch in its delivery until the test lets it go.
class HeldDeliveries {
 public:
  Claim::Deliver deliver() {
    return [this](std::vector<Handoff> batch, std::stop_token stop) {
      std::unique_lock guard(lock_);
      batches_.push_back(std::move(batch));
      changed_.notify_all();
      changed_.wait(guard, stop, [&] { return released_ >= batches_.size(); });
    };
  }
  // The batches delivered so far, once there are `count` of them (or 10 s have passed).
  std::vector<std::vector<Handoff>> wait_for(size_t count) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, 10s, [&] { return batches_.size() >= count; });
    return batches_;
  }
  void release_one() {
    {
      std::lock_guard guard(lock_);
      ++released_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable_any changed_;
  std::vector<std::vector<Handoff>> batches_;
  size_t released_ = 0;
};

TEST_F(RendezvousTest, HandOffsThatArriveTogetherAreDeliveredTogetherInOrderThenAnswered) {
  HeldDeliveries held;
  auto holder = take();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(serving(*holder, held.deliver()));
  // A first hand-off holds the listening thread in its delivery, while more senders connect and
  // send one after another, one of them in another format.
  auto first = std::async(std::launch::async, [&] {
    return hand_off(folder_, NAMES, FORMAT_CURRENT, "/\0first"s).kind;
  });
  ASSERT_EQ(held.wait_for(1).size(), 1u);
  std::vector<Handoff> sent;
  std::vector<int> senders;
  for (int i = 0; i < 5; ++i) {
    if (i == 2) senders.push_back(send_bytes(folder_ / NAMES.window_class, header(7, 1) + "/"));
    sent.push_back({fmt::format("/folder {}", i), {"/usr/bin/kestol", std::to_string(i)}});
    const std::string payload = write_payload(sent.back().working_folder, sent.back().arguments);
    senders.push_back(
        send_bytes(folder_ / NAMES.window_class, header(FORMAT_CURRENT, payload.size()) + payload));
  }
  for (int sender : senders) ASSERT_GE(sender, 0);
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "answered before delivered";

  held.release_one();
  EXPECT_EQ(first.get(), HandOffResult::Kind::Delivered);
  auto batches = held.wait_for(2);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0], (std::vector<Handoff>{{"/", {"first"}}}));
  EXPECT_EQ(batches[1], sent);
  for (int sender : senders) EXPECT_FALSE(heard_back(sender)) << "answered before delivered";

  held.release_one();
  // A hand-off that was read is answered 2, the one of another format 1, as every copy answered
  // before the startup format.
  for (size_t i = 0; i < senders.size(); ++i) {
    EXPECT_EQ(reply(senders[i]), i == 2 ? "\x01" : "\x02") << "sender " << i;
    close(senders[i]);
  }
}

// Each case connects a sender that sends `bytes` and stops; a hand-off made after it must still
// be delivered and answered at once. A sender that broke the rules is closed on unanswered; one
// still within its time is left waiting.
TEST_F(RendezvousTest, ASlowOrBrokenSenderHoldsUpNoOther) {
  struct Case {
    std::string name;
    std::string bytes;
    bool closes_its_side;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"nothing sent", "", false, false},
      {"half a header", header(FORMAT_CURRENT, 1).substr(0, 3), false, false},
      {"less than the header promises", header(FORMAT_CURRENT, 100) + "/", false, false},
      {"a payload over the limit", header(FORMAT_CURRENT, 0xFFFFFFFF), false, true},
      {"closed halfway", header(FORMAT_CURRENT, 10) + "/", true, true},
  };
  auto holder = take();
  ASSERT_TRUE(holder);
  std::mutex lock;
  std::vector<Handoff> received;
  ASSERT_TRUE(serving(*holder, each([&](Handoff handoff) {
    std::lock_guard guard(lock);
    received.push_back(std::move(handoff));
  })));
  for (const Case& example : cases) {
    SCOPED_TRACE(example.name);
    int slow = send_bytes(folder_ / NAMES.window_class, example.bytes);
    ASSERT_GE(slow, 0);
    if (example.closes_its_side) shutdown(slow, SHUT_WR);
    auto result =
        hand_off(folder_, NAMES, FORMAT_CURRENT, "/\0"s + example.name, {1ms, 40, 2000ms});
    EXPECT_EQ(result.kind, HandOffResult::Kind::Delivered) << result.error;
    {
      std::lock_guard guard(lock);
      EXPECT_EQ(received, (std::vector<Handoff>{{"/", {example.name}}}));
      received.clear();
    }
    if (example.dropped)
      EXPECT_EQ(reply(slow), "");
    else
      EXPECT_FALSE(heard_back(slow));
    close(slow);
  }
}

TEST_F(RendezvousTest, WithoutAListeningHolderTheSearchGivesUp) {
  auto holder = take();
  ASSERT_TRUE(holder);
  EXPECT_EQ(hand_off(folder_, NAMES, FORMAT_CURRENT, "/", SHORT_SEARCH).kind,
            HandOffResult::Kind::NotFound);
}

TEST_F(RendezvousTest, AHolderThatDoesNotAnswerInTimeFailsTheHandOffWithATimeOut) {
  auto holder = take();
  ASSERT_TRUE(holder);
  std::latch answered(1);
  ASSERT_TRUE(serving(*holder, [&](std::vector<Handoff>, std::stop_token) { answered.wait(); }));
  auto result = hand_off(folder_, NAMES, FORMAT_CURRENT, "/", {1ms, 40, 100ms});
  answered.count_down();
  EXPECT_EQ(result.kind, HandOffResult::Kind::Failed);
  EXPECT_EQ(result.error, ETIMEDOUT);
}

TEST_F(RendezvousTest, ALaterCopyWaitsForTheHolderToListen) {
  auto holder = take();
  ASSERT_TRUE(holder);
  auto later = std::async(std::launch::async,
                          [&] { return hand_off(folder_, NAMES, FORMAT_CURRENT, "/\0x"s).kind; });
  // The later copy is searching now or will be soon; either way it must find the socket.
  std::promise<Handoff> received;
  ASSERT_TRUE(
      serving(*holder, each([&](Handoff handoff) { received.set_value(std::move(handoff)); })));
  EXPECT_EQ(later.get(), HandOffResult::Kind::Delivered);
  EXPECT_EQ(received.get_future().get(), (Handoff{"/", {"x"}}));
}

TEST_F(RendezvousTest, AHandOffToAHolderNotYetServingWaitsForItsAnswer) {
  auto holder = take();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->listen());
  // A search of three quick looks: the socket is there from listen() on.
  auto later = std::async(std::launch::async, [&] {
    return hand_off(folder_, NAMES, FORMAT_CURRENT, "/\0x"s, SHORT_SEARCH).kind;
  });
  EXPECT_EQ(later.wait_for(200ms), std::future_status::timeout) << "answered before serving";
  std::promise<Handoff> received;
  holder->serve(each([&](Handoff handoff) { received.set_value(std::move(handoff)); }));
  EXPECT_EQ(later.get(), HandOffResult::Kind::Delivered);
  EXPECT_EQ(received.get_future().get(), (Handoff{"/", {"x"}}));
}

TEST_F(RendezvousTest, ACopyKilledWhileHoldingLeavesNothingThatBlocksTheNext) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t crashed = fork_running([&] {
    auto holder = take();
    if (!holder || !serving(*holder, [](std::vector<Handoff>, std::stop_token) {})) return 2;
    char done = 1;
    if (write(ready[1], &done, 1) != 1) return 2;
    pause();
    return 0;
  });
  close(ready[1]);
  char done;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  close(ready[0]);
  EXPECT_TRUE(held_elsewhere());
  kill(crashed, SIGKILL);
  EXPECT_EQ(exit_status(crashed), 128 + SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(folder_ / NAMES.window_class)) << "no socket was left";

  // Its socket is still there, but nobody listens on it.
  auto next = take();
  ASSERT_TRUE(next);
  std::promise<Handoff> received;
  ASSERT_TRUE(
      serving(*next, each([&](Handoff handoff) { received.set_value(std::move(handoff)); })));
  EXPECT_EQ(hand_off(folder_, NAMES, FORMAT_CURRENT, "/").kind, HandOffResult::Kind::Delivered);
  EXPECT_EQ(received.get_future().get(), (Handoff{"/", {}}));
}

TEST_F(RendezvousTest, AProcessOfAnotherUserIsNotHeard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  auto holder = take();
  ASSERT_TRUE(holder);
  std::atomic<int> deliveries = 0;
  ASSERT_TRUE(serving(*holder, each([&](Handoff) { ++deliveries; })));
  // Let the other user reach the socket, so that only the check of the sender stands in its way.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  ASSERT_EQ(chmod((folder_ / NAMES.window_class).c_str(), 0777), 0);
  pid_t stranger = fork_running([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    int connection = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder_ / NAMES.window_class).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 3;
    const std::string message = "\x07\x06\0\0\x01\0\0\0/"s;  // format 1543, one byte: "/"
    if (send(connection, message.data(), message.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(message.size()))
      return 0;  // already closed on us
    char answer;
    // Closed without an answer.
    return recv(connection, &answer, 1, 0) == 0 || errno == ECONNRESET ? 0 : 4;
  });
  EXPECT_EQ(exit_status(stranger), 0);
  EXPECT_EQ(deliveries.load(), 0);

  // The same message from this user is heard.
  EXPECT_EQ(hand_off(folder_, NAMES, FORMAT_CURRENT, "/").kind, HandOffResult::Kind::Delivered);
  EXPECT_EQ(deliveries.load(), 1);
}

// How a launcher names a descriptor to the program it execs: "NUMBER:DEVICE:INODE".
std::string named(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return fmt::format("{}:0:0", fd);
  return fmt::format("{}:{}:{}", fd, status.st_dev, status.st_ino);
}

// The claim as a launcher hands it to the program it execs: its lock and socket.
struct Kept {
  int lock = -1;
  int listener = -1;
};

std::optional<Kept> kept_descriptors(const std::string& value) {
  Kept kept;
  auto comma = value.find(',');
  if (comma == std::string::npos) return std::nullopt;
  if (std::sscanf(value.c_str(), "%d:", &kept.lock) != 1 ||
      std::sscanf(value.c_str() + comma + 1, "%d:", &kept.listener) != 1)
    return std::nullopt;
  return kept;
}

bool closes_on_exec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A Unix stream socket bound to `path`, listening or not.
int bound_socket(const std::filesystem::path& path, bool listening) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return -1;
  if (listening && listen(fd, 4) != 0) return -1;
  return fd;
}

TEST_F(RendezvousTest, AClaimKeptAcrossAnExecIsTakenOverWithItsLockAndSocket) {
  auto holder = take();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->listen());
  auto value = keep_across_exec(std::move(holder));
  ASSERT_TRUE(value) << value.error();
  auto kept = kept_descriptors(*value);
  ASSERT_TRUE(kept) << *value;
  EXPECT_EQ(*value, named(kept->lock) + "," + named(kept->listener));
  EXPECT_FALSE(closes_on_exec(kept->lock));
  EXPECT_FALSE(closes_on_exec(kept->listener));
  EXPECT_TRUE(held_elsewhere());

  auto adopted = adopt_claim(folder_, NAMES, *value);
  ASSERT_TRUE(adopted) << adopted.error();
  EXPECT_TRUE(closes_on_exec(kept->lock));
  EXPECT_TRUE(closes_on_exec(kept->listener));
  EXPECT_TRUE(held_elsewhere());
  std::promise<Handoff> received;
  (*adopted)->serve(each([&](Handoff handoff) { received.set_value(std::move(handoff)); }));
  EXPECT_EQ(hand_off(folder_, NAMES, FORMAT_CURRENT, "/\0x"s).kind, HandOffResult::Kind::Delivered);
  EXPECT_EQ(received.get_future().get(), (Handoff{"/", {"x"}}));

  // Dropped, the adopted claim frees the rendezvous as any claim does.
  adopted->reset();
  EXPECT_FALSE(std::filesystem::exists(folder_ / NAMES.window_class));
  EXPECT_TRUE(take());
}

TEST_F(RendezvousTest, OnlyAListeningClaimIsKeptAcrossAnExec) {
  auto value = keep_across_exec(take());
  EXPECT_FALSE(value);
  // Refused, the claim was dropped and its lock freed.
  EXPECT_TRUE(take());
}

// Each case makes the descriptors it names (closing the kept ones it does not name); after the
// refusal the rendezvous must be free again, the launcher's descriptors (those still open on
// what the value names) closed, and every other descriptor still open.
TEST_F(RendezvousTest, AnInheritedClaimThatDoesNotCheckOutIsRefused) {
  const auto socket_path = folder_ / NAMES.window_class;
  std::vector<int> untouched;
  std::vector<int> closed;
  std::unique_ptr<Claim> holding;
  auto kept = [&] {
    auto holder = take();
    if (!holder || !holder->listen()) return Kept{};
    auto value = keep_across_exec(std::move(holder));
    return value ? kept_descriptors(*value).value_or(Kept{}) : Kept{};
  };
  auto unrelated = [&](int fd) {
    untouched.push_back(fd);
    return fd;
  };
  // Named as it is: the launcher's, whatever it is open on.
  auto launchers = [&](int fd) {
    closed.push_back(fd);
    return named(fd);
  };
  auto other_file = [&] {
    return open((root_ / "other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  };
  const std::vector<std::pair<std::string, std::function<std::string()>>> cases = {
      {"empty", [] { return ""s; }},
      {"one descriptor", [] { return "3:1:2"s; }},
      {"no second descriptor", [] { return "3:1:2,"s; }},
      {"numbers only", [] { return "3,4"s; }},
      {"not numbers", [] { return "a:1:2,b:1:2"s; }},
      {"no inode", [] { return "3:1,4:1"s; }},
      {"negative", [] { return "-1:1:2,4:1:2"s; }},
      {"the same twice", [] { return "4:1:2,4:1:3"s; }},
      {"trailing space", [] { return "3:1:2,4:1:3 "s; }},
      {"not open", [] { return "900:1:2,901:1:3"s; }},
      {"unrelated files named as others",
       [&] {
         return fmt::format("{}:1:2,{}:1:3", unrelated(other_file()), unrelated(other_file()));
       }},
      {"numbers taken over by other files",
       [&] {
         // A value left over from a launcher that has ended, in a process whose descriptors of
         // those numbers are open on something else.
         Kept claim = kept();
         const std::string value = named(claim.lock) + "," + named(claim.listener);
         for (int fd : {claim.lock, claim.listener}) {
           int other = other_file();
           dup2(other, fd);
           close(other);
           unrelated(fd);
         }
         return value;
       }},
      {"swapped",
       [&] {
         Kept claim = kept();
         return fmt::format("{},{}", launchers(claim.listener), launchers(claim.lock));
       }},
      {"socket not listening",
       [&] {
         Kept claim = kept();
         close(claim.listener);
         std::filesystem::remove(socket_path);
         return fmt::format("{},{}", launchers(claim.lock),
                            launchers(bound_socket(socket_path, false)));
       }},
      {"socket elsewhere",
       [&] {
         Kept claim = kept();
         close(claim.listener);
         return fmt::format("{},{}", launchers(claim.lock),
                            launchers(bound_socket(root_ / "elsewhere", true)));
       }},
      {"lock of another file",
       [&] {
         Kept claim = kept();
         close(claim.lock);
         return fmt::format("{},{}", launchers(other_file()), launchers(claim.listener));
       }},
      {"lock file without the lock",
       [&] {
         // Another opening of the lock file, while a claim of its own holds the lock.
         holding = take();
         int again = open((folder_ / NAMES.mutex).c_str(), O_RDWR | O_CLOEXEC);
         return fmt::format("{},{}", launchers(again), launchers(bound_socket(socket_path, true)));
       }},
      {"rendezvous replaced since the launcher's claim",
       [&] {
         Kept claim = kept();
         const std::string value = launchers(claim.lock) + "," + launchers(claim.listener);
         // The launcher's lock file and socket are gone; another copy has made new ones.
         std::filesystem::remove(folder_ / NAMES.mutex);
         std::filesystem::remove(socket_path);
         holding = take();
         if (!holding || !holding->listen()) return ""s;
         return value;
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    const std::string value = make();
    auto adopted = adopt_claim(folder_, NAMES, value);
    EXPECT_FALSE(adopted) << value;
    for (int fd : closed) EXPECT_FALSE(is_open(fd)) << fd;
    holding.reset();
    EXPECT_FALSE(held_elsewhere()) << value;
    for (int fd : untouched) {
      EXPECT_TRUE(is_open(fd)) << fd;
      close(fd);
    }
    untouched.clear();
    closed.clear();
    std::filesystem::remove(root_ / "elsewhere");
    std::filesystem::remove(socket_path);
  }
}
}  // namespace
}  // namespace kestol::single_instance

#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Last: Xlib defines macros with common names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace kestol::e2e {
namespace {

// A condition is looked at again soon after a first miss, then less and less often: most waits
// end within a few looks, and a long one costs little.
constexpr Milliseconds FIRST_POLL_STEP = 10ms;
constexpr Milliseconds LONGEST_POLL_STEP = 200ms;

// Spawns `argv` with `environment`, standard input from /dev/null and the stream `output_fd`
// (1 or 2) into a new pipe whose read end is stored in *output; the other of the two goes to
// /dev/null. No other descriptor of the test process reaches the child.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            int output_fd, int* output) {
  int pipe_fds[2] = {-1, -1};
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, output_fd == 1 ? 2 : 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], output_fd);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  *output = pipe_fds[0];
  return pid;
}

std::vector<std::string> current_environment(const Environment& changes = {}) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    merged[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  for (const auto& [name, value] : changes) {
    if (value)
      merged[name] = *value;
    else
      merged.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  run_command(argv);
}

std::string point_x(Point at) { return std::to_string(at.x); }
std::string point_y(Point at) { return std::to_string(at.y); }

}  // namespace

bool eventually(const std::function<bool()>& condition, Milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Milliseconds step = FIRST_POLL_STEP;
  for (;;) {
    if (condition()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The last look comes at the deadline itself.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    step = std::min(step * 2, LONGEST_POLL_STEP);
  }
}

CommandOutput run_command(const std::vector<std::string>& argv) {
  int out = -1;
  pid_t pid = spawn(argv, current_environment(), 1, &out);
  CommandOutput result;
  if (pid < 0) {
    if (out >= 0) close(out);
    return result;
  }
  char buffer[4096];
  ssize_t got;
  while ((got = read(out, buffer, sizeof buffer)) > 0) result.text.append(buffer, size_t(got));
  close(out);
  int raw = 0;
  waitpid(pid, &raw, 0);
  result.status = decode_status(raw);
  return result;
}

// ---- Program ---------------------------------------------------------------------------------

Program::Program(const std::vector<std::string>& command, const Environment& changes) {
  int err = -1;
  pid_ = spawn(command, current_environment(changes), 2, &err);
  if (pid_ < 0) {
    if (err >= 0) close(err);
    return;
  }
  reader_ = std::thread([this, err] { read_lines(err); });
}

Program::~Program() {
  if (pid_ > 0 && !wait_exit(0ms)) {
    kill(pid_, SIGTERM);
    if (!wait_exit(5s)) {
      kill(pid_, SIGKILL);
      wait_exit(5s);
    }
  }
  stop_reading_ = true;
  if (reader_.joinable()) reader_.join();
}

// The web engine's helper processes inherit the stream and may hold it open after the program
// has gone, so reading stops on request rather than at the end of the stream. An ended process
// has all it wrote in the stream already: once wait_exit asks, the first look that finds the
// stream empty (or closed) tells it that every line is in.
void Program::read_lines(int fd) {
  std::string pending;
  char buffer[4096];
  auto report_if_drained = [this] {
    std::lock_guard guard(lock_);
    if (!drain_asked_ || drained_) return;
    drained_ = true;
    changed_.notify_all();
  };
  while (!stop_reading_) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, 100);
    if (polled == 0) report_if_drained();
    if (polled <= 0) continue;
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, size_t(got));
    std::lock_guard guard(lock_);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard guard(lock_);
  drained_ = true;
  changed_.notify_all();
}

std::vector<std::string> Program::lines() {
  std::lock_guard guard(lock_);
  return lines_;
}

int Program::count(std::string_view line) {
  std::lock_guard guard(lock_);
  return int(std::ranges::count(lines_, line));
}

bool Program::wait_for_line(std::string_view line, int times, Milliseconds timeout) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout,
                           [&] { return std::ranges::count(lines_, line) >= times; });
}

std::optional<int> Program::wait_exit(Milliseconds timeout) {
  if (status_) return status_;
  if (pid_ < 0) return std::nullopt;
  eventually(
      [&] {
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = decode_status(raw);
        return status_.has_value();
      },
      timeout);
  if (status_ && reader_.joinable()) {
    std::unique_lock guard(lock_);
    drain_asked_ = true;
    changed_.wait_for(guard, 5s, [&] { return drained_; });
  }
  return status_;
}

// ---- Screen ----------------------------------------------------------------------------------

Rgb rgb(std::string_view hex) {
  auto channel = [&](size_t at) { return std::stoi(std::string(hex.substr(at, 2)), nullptr, 16); };
  return Rgb{channel(1), channel(3), channel(5)};
}

std::string hex(Rgb colour) {
  return fmt::format("#{:02X}{:02X}{:02X}", colour.red, colour.green, colour.blue);
}

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
         std::abs(a.blue - b.blue) <= tolerance;
}

namespace {

// The window queries and screenshots that tests repeat while they wait go over one connection
// of the test process to the display, rather than a program started for each look. Requests about
// a window that has gone (or an area off the screen) raise an X error; the handler notes it for
// the query that made it, instead of Xlib's default of ending the process.
class XQueries {
 public:
  static XQueries& instance() {
    static XQueries queries;
    return queries;
  }

  // Runs `query(display)` with the connection to itself; `*failed` tells whether any request
  // of it raised an X error. Answers `fallback` without a display.
  template <typename T, typename Query>
  T with(T fallback, Query query, bool* failed = nullptr) {
    std::lock_guard guard(lock_);
    if (!display_) return fallback;
    XSync(display_, False);
    error_ = false;
    auto* previous = XSetErrorHandler(&XQueries::note_error);
    T answer = query(display_);
    XSync(display_, False);
    XSetErrorHandler(previous);
    if (failed) *failed = error_;
    return answer;
  }

 private:
  XQueries() : display_(XOpenDisplay(nullptr)) {}

  static int note_error(Display*, XErrorEvent*) {
    error_ = true;
    return 0;
  }

  std::mutex lock_;
  Display* display_;
  static inline bool error_ = false;
};

}  // namespace

// Read straight from the X server: starting an image tool for every look is too slow when
// the machine is busy.
Screenshot Screenshot::of(Rect area) {
  return XQueries::instance().with(Screenshot{}, [&](Display* display) {
    Screenshot shot;
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                              unsigned(area.width), unsigned(area.height), AllPlanes, ZPixmap);
    if (!image) return shot;
    shot.width_ = area.width;
    shot.height_ = area.height;
    shot.pixels_.reserve(size_t(area.width) * area.height);
    // The display's pixels are 32-bit words of this machine's byte order with red, green and
    // blue in their usual places: read straight from the rows. A window's worth of calls to
    // XGetPixel costs more than the server's copy, and tests look at whole windows while they
    // wait.
    const int native_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == native_order &&
                        image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                        image->blue_mask == 0xFF;
    for (int y = 0; y < area.height; ++y) {
      const char* row = image->data + size_t(y) * size_t(image->bytes_per_line);
      for (int x = 0; x < area.width; ++x) {
        unsigned long pixel = 0;
        if (direct) {
          std::uint32_t word = 0;
          std::memcpy(&word, row + size_t(x) * 4, sizeof word);
          pixel = word;
        } else {
          pixel = XGetPixel(image, x, y);
        }
        shot.pixels_.push_back(Rgb{int((pixel & image->red_mask) >> 16),
                                   int((pixel & image->green_mask) >> 8),
                                   int(pixel & image->blue_mask)});
      }
    }
    XDestroyImage(image);
    return shot;
  });
}

Rgb Screenshot::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return Rgb{-1, -1, -1};
  return pixels_[size_t(y) * width_ + x];
}

// ---- X windows and input ---------------------------------------------------------------------

namespace {

Window window_of(const std::string& id) { return Window(std::strtoul(id.c_str(), nullptr, 10)); }

// The bytes of property `name` of `window` (8-bit formats) or its 32-bit items, of any type.
std::optional<std::string> text_property(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 20, False,
                         AnyPropertyType, &type, &format, &items, &after, &data) != Success)
    return std::nullopt;
  std::optional<std::string> text;
  if (type != None && format == 8) text.emplace(reinterpret_cast<char*>(data), items);
  if (data) XFree(data);
  return text;
}

std::vector<unsigned long> long_property(Display* display, Window window, const char* name,
                                         Atom expected_type) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False,
                         expected_type, &type, &format, &items, &after, &data) == Success &&
      type == expected_type && format == 32) {
    auto* longs = reinterpret_cast<unsigned long*>(data);
    values.assign(longs, longs + items);
  }
  if (data) XFree(data);
  return values;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The first viewable window below `parent` that `matches`: its children from the bottom of the
// stack up, then the windows below each child in turn.
std::optional<Window> first_viewable(Display* display, Window parent,
                                     const std::function<bool(Display*, Window)>& matches) {
  Window root = None, above = None, *listed = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &above, &listed, &count)) return std::nullopt;
  const std::vector<Window> children(listed, listed + count);
  if (listed) XFree(listed);
  for (Window child : children)
    if (viewable(display, child) && matches(display, child)) return child;
  for (Window child : children)
    if (auto found = first_viewable(display, child, matches)) return found;
  return std::nullopt;
}

std::optional<XWindow> search(const std::function<bool(Display*, Window)>& matches,
                              Milliseconds timeout) {
  std::optional<XWindow> found;
  eventually(
      [&] {
        auto window = XQueries::instance().with(std::optional<Window>(), [&](Display* display) {
          return first_viewable(display, DefaultRootWindow(display), matches);
        });
        if (window) found.emplace(std::to_string(*window));
        return found.has_value();
      },
      timeout);
  return found;
}

}  // namespace

std::optional<XWindow> XWindow::of_process(pid_t pid, Milliseconds timeout) {
  return search(
      [pid](Display* display, Window window) {
        auto owner = long_property(display, window, "_NET_WM_PID", XA_CARDINAL);
        return !owner.empty() && pid_t(owner[0]) == pid;
      },
      timeout);
}

// `name` is an extended regular expression, matched without regard to case against the window's
// title (its _NET_WM_NAME or WM_NAME).
std::optional<XWindow> XWindow::named(std::string_view name, Milliseconds timeout) {
  regex_t pattern;
  if (regcomp(&pattern, fmt::format("^{}$", name).c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB))
    return std::nullopt;
  auto found = search(
      [&](Display* display, Window window) {
        for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
          auto title = text_property(display, window, property);
          if (title && regexec(&pattern, title->c_str(), 0, nullptr, 0) == 0) return true;
        }
        return false;
      },
      timeout);
  regfree(&pattern);
  return found;
}

// The window's top-left corner on the screen (through the frames it is put in), and its size.
Rect XWindow::geometry() const {
  return XQueries::instance().with(Rect{}, [&](Display* display) {
    const Window window = window_of(id_);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return Rect{};
    Window root = None, parent = None, *children = nullptr, child = None;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return Rect{};
    if (children) XFree(children);
    int x = attributes.x, y = attributes.y;
    if (parent != attributes.root)
      XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
    return Rect{x, y, attributes.width, attributes.height};
  });
}

std::string XWindow::property(std::string_view name) const {
  return run_command({"xprop", "-id", id_, std::string(name)}).text;
}

bool XWindow::has_state(std::string_view state) const {
  return XQueries::instance().with(false, [&](Display* display) {
    const std::string wanted(state);
    const Atom atom = XInternAtom(display, wanted.c_str(), True);
    if (atom == None) return false;
    return std::ranges::count(long_property(display, window_of(id_), "_NET_WM_STATE", XA_ATOM),
                              atom) > 0;
  });
}

bool XWindow::maximized() const {
  return has_state("_NET_WM_STATE_MAXIMIZED_VERT") && has_state("_NET_WM_STATE_MAXIMIZED_HORZ");
}

bool XWindow::exists() const {
  bool failed = false;
  const bool answered = XQueries::instance().with(
      false,
      [&](Display* display) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, window_of(id_), &attributes) != 0;
      },
      &failed);
  return answered && !failed;
}

bool XWindow::wait_geometry(const std::function<bool(const Rect&)>& condition,
                            Milliseconds timeout) {
  return eventually([&] { return condition(geometry()); }, timeout);
}

void XWindow::resize(int width, int height) const {
  xdotool({"windowsize", id_, std::to_string(width), std::to_string(height)});
}

void XWindow::activate() const { xdotool({"windowactivate", id_}); }

void click(Point at, int times, std::string_view modifier) {
  std::vector<std::string> args{"mousemove", point_x(at), point_y(at)};
  if (!modifier.empty()) args.insert(args.end(), {"keydown", std::string(modifier)});
  args.insert(args.end(), {"click", "--repeat", std::to_string(times), "--delay", "80", "1"});
  if (!modifier.empty()) args.insert(args.end(), {"keyup", std::string(modifier)});
  xdotool(args);
}

bool drag(Point from, Point to, const std::function<bool()>& arrived, Milliseconds timeout) {
  xdotool({"mousemove", point_x(from), point_y(from), "mousedown", "1"});
  // Keep the pointer moving at the destination until the window manager, which starts the move
  // or resize when the request reaches it, has followed.
  bool done = eventually(
      [&] {
        xdotool({"mousemove", std::to_string(to.x + 1), point_y(to), "mousemove", point_x(to),
                 point_y(to)});
        return arrived();
      },
      timeout);
  xdotool({"mouseup", "1"});
  return done;
}

void key(std::string_view keys) { xdotool({"key", std::string(keys)}); }

// ---- Stand-in default browser ----------------------------------------------------------------

UserFolders::UserFolders() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestol-e2e-XXXXXX").string();
  root_ = mkdtemp(pattern.data()) ? pattern : std::string();
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(root_) / "data" / "applications");
  fs::create_directories(fs::path(root_) / "config");
  fs::create_directories(fs::path(root_) / "cache");
  fs::create_directories(fs::path(root_) / "tmp");

  const std::string browser = root_ + "/browser";
  std::ofstream(browser) << fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{}/opened'\n", root_);
  fs::permissions(browser, fs::perms::owner_all);
  std::ofstream(root_ + "/data/applications/kestol-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Kestol test browser\nNoDisplay=true\n"
      << "Exec=" << browser << " %u\n"
      << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n";
  const std::string defaults =
      "[Default Applications]\n"
      "x-scheme-handler/http=kestol-test-browser.desktop\n"
      "x-scheme-handler/https=kestol-test-browser.desktop\n"
      "x-scheme-handler/mailto=kestol-test-browser.desktop\n";
  std::ofstream(root_ + "/config/mimeapps.list") << defaults;
  std::ofstream(root_ + "/data/applications/mimeapps.list") << defaults;
}

UserFolders::~UserFolders() {
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

Environment UserFolders::environment() const {
  return {{"XDG_DATA_HOME", root_ + "/data"},
          {"XDG_CONFIG_HOME", root_ + "/config"},
          {"XDG_CACHE_HOME", root_ + "/cache"},
          // The single-instance rendezvous then lies in the temporary folder. (A runtime folder
          // of its own would change what the web engine does: the app page would probe twice.)
          {"XDG_RUNTIME_DIR", std::nullopt},
          {"TMPDIR", root_ + "/tmp"}};
}

std::vector<std::string> UserFolders::opened() const {
  std::vector<std::string> addresses;
  std::ifstream file(root_ + "/opened");
  for (std::string line; std::getline(file, line);) addresses.push_back(line);
  return addresses;
}

bool UserFolders::wait_opened(std::string_view address, Milliseconds timeout) const {
  return eventually([&] { return std::ranges::count(opened(), address) > 0; }, timeout);
}

Environment UserFolders::without_handlers(bool with_opener) const {
  namespace fs = std::filesystem;
  const fs::path bare = fs::path(root_) / "bare";
  std::error_code ignored;
  fs::create_directories(bare / "data", ignored);
  fs::create_directories(bare / "config", ignored);
  fs::create_directories(bare / "config-dirs", ignored);
  // Everything the system's data folders hold (settings schemas, types, icons) but the
  // applications that GIO would find handlers among.
  const char* listed = std::getenv("XDG_DATA_DIRS");
  std::istringstream folders(listed && *listed ? listed : "/usr/local/share:/usr/share");
  for (std::string folder; std::getline(folders, folder, ':');) {
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      const fs::path mirrored = bare / "system" / entry.path().filename();
      if (entry.path().filename() == "applications" || fs::exists(mirrored, ignored)) continue;
      fs::create_directories(mirrored.parent_path(), ignored);
      fs::create_directory_symlink(entry.path(), mirrored, ignored);
    }
  }
  fs::create_directories(bare / "bin", ignored);
  const fs::path opener = bare / "bin" / "xdg-open";
  if (with_opener) {
    // Each call: the number of arguments, then each argument on a line of its own.
    std::ofstream(opener) << fmt::format(
        "#!/bin/sh\n{{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }} "
        ">> '{}/opener-calls'\n",
        root_);
    fs::permissions(opener, fs::perms::owner_all);
  } else {
    fs::remove(opener, ignored);
  }
  return {{"XDG_DATA_HOME", (bare / "data").string()},
          {"XDG_CONFIG_HOME", (bare / "config").string()},
          {"XDG_DATA_DIRS", (bare / "system").string()},
          {"XDG_CONFIG_DIRS", (bare / "config-dirs").string()},
          {"PATH", (bare / "bin").string()}};
}

std::vector<std::vector<std::string>> UserFolders::opener_calls() const {
  std::vector<std::vector<std::string>> calls;
  std::ifstream file(root_ + "/opener-calls");
  for (std::string count; std::getline(file, count);) {
    std::vector<std::string>& call = calls.emplace_back();
    for (int left = std::atoi(count.c_str()); left > 0; --left) {
      std::string argument;
      if (!std::getline(file, argument)) break;
      call.push_back(argument);
    }
  }
  return calls;
}

// ---- Unreachable and silent web sites
// -----------------------------------------------------------------------

// Bound but not listening, the port answers every connection attempt with a refusal.
RefusingPort::RefusingPort() {
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
  if (socket_ >= 0) close(socket_);
}

std::string RefusingPort::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

SilentServer::SilentServer(int port) {
  int socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(socket_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket_fd, 16) != 0) {
    close(socket_fd);
    return;
  }
  listener_ = socket_fd;
  thread_ = std::thread([this] { serve(); });
}

SilentServer::~SilentServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int connection : connections_) close(connection);
  if (listener_ >= 0) close(listener_);
}

void SilentServer::serve() {
  while (!stop_) {
    std::vector<pollfd> watched{{listener_, POLLIN, 0}};
    for (int connection : connections_) watched.push_back({connection, POLLIN, 0});
    if (poll(watched.data(), watched.size(), 100) <= 0) continue;
    if (watched[0].revents & POLLIN) {
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) connections_.push_back(connection);
    }
    for (size_t i = 1; i < watched.size(); ++i) {
      if (!(watched[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t got = read(watched[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(watched[i].fd);
        std::erase(connections_, watched[i].fd);
        continue;
      }
      std::lock_guard guard(lock_);
      received_.append(buffer, size_t(got));
    }
  }
}

int SilentServer::requests(std::string_view path) {
  std::lock_guard guard(lock_);
  const std::string line = fmt::format("GET {} HTTP/", path);
  int count = 0;
  for (size_t at = received_.find(line); at != std::string::npos; at = received_.find(line, at + 1))
    ++count;
  return count;
}

}  // namespace kestol::e2e

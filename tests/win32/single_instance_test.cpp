// The single-instance rendezvous under Wine: copies of single_instance_host.exe, started by this
// test with their own working folders and command lines, and messages sent by the test itself to
// the first copy's receiving window.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "single_instance/names.h"
#include "single_instance/payload.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using kestol::single_instance::Handoff;

const kestol::single_instance::Names NAMES = kestol::single_instance::names("com.kestol.desktop");

std::string utf8(const std::wstring& wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::filesystem::path host_program() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path() / L"single_instance_host.exe";
}

std::string unhex(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return bytes;
}

// "handoff <hex> |<hex>|<hex>" as the host prints it.
std::optional<Handoff> parse_handoff(const std::string& line) {
  if (!line.starts_with("handoff ")) return std::nullopt;
  std::string_view rest = std::string_view(line).substr(8);
  Handoff handoff;
  size_t bar = rest.find(" |");
  handoff.working_folder = unhex(rest.substr(0, bar));
  while (bar != std::string_view::npos) {
    size_t start = bar + 2;
    bar = rest.find(" |", start);
    handoff.arguments.push_back(unhex(
        rest.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
  }
  return handoff;
}

#ifdef KESTOL_WINDOWS_PROGRAM
// The Windows program as built beside these tests, by its path on Wine's drive for "/".
std::filesystem::path windows_program() {
  std::wstring path = L"Z:";
  for (char c : std::string_view(KESTOL_WINDOWS_PROGRAM)) path += c == '/' ? L'\\' : wchar_t(c);
  return path;
}
#endif

// A copy of the host (or of `program`), started with `command_line` in `folder`; its standard
// output and error are read line by line.
class Copy {
 public:
  Copy(std::wstring command_line, const std::filesystem::path& folder,
       const std::filesystem::path& program = host_program()) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE write_end = nullptr;
    CreatePipe(&read_end_, &write_end, &inherit, 0);
    SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring executable = program.wstring();
    started_ = CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                              nullptr, folder.c_str(), &startup, &process_);
    CloseHandle(write_end);
    reader_ = std::thread([this] { read(); });
  }
  ~Copy() {
    if (started_) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, INFINITE);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    reader_.join();
    CloseHandle(read_end_);
  }

  bool started() const { return started_; }

  // The next line not yet taken, once it arrives.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout = 20s) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, timeout, [&] { return taken_ < lines_.size() || ended_; }) ||
        taken_ == lines_.size())
      return std::nullopt;
    return lines_[taken_++];
  }

  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }

  std::optional<DWORD> wait_exit(std::chrono::milliseconds timeout = 20s) {
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout.count())) !=
        WAIT_OBJECT_0)
      return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(process_.hProcess, &status);
    return status;
  }

 private:
  // Reads until the process has ended and its output is drained. A process the copy started
  // (Wine's desktop, for one) may hold the pipe's write end longer, so the end of the pipe is not
  // waited for.
  void read() {
    std::string pending;
    char buffer[4096];
    while (started_) {
      bool running = WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
      DWORD available = 0;
      if (!PeekNamedPipe(read_end_, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        if (!running) break;
        Sleep(5);
        continue;
      }
      DWORD got = 0;
      if (!ReadFile(read_end_, buffer, std::min<DWORD>(available, sizeof(buffer)), &got, nullptr))
        break;
      pending.append(buffer, got);
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending.erase(0, end + 1);
        std::lock_guard guard(lock_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
      }
    }
    std::lock_guard guard(lock_);
    ended_ = true;
    changed_.notify_all();
  }

  HANDLE read_end_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  size_t taken_ = 0;
  bool ended_ = false;
};

std::wstring quoted(const std::filesystem::path& path) { return L"\"" + path.wstring() + L"\""; }

// Sends one WM_COPYDATA to the first copy's receiving window; answers its result.
std::optional<LRESULT> send(ULONG_PTR format, const std::string& bytes) {
  std::wstring class_name(NAMES.window_class.begin(), NAMES.window_class.end());
  std::wstring title(NAMES.window_title.begin(), NAMES.window_title.end());
  HWND target = FindWindowW(class_name.c_str(), title.c_str());
  if (target == nullptr) return std::nullopt;
  COPYDATASTRUCT copy{format, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data())};
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL,
                          10000, &answer) == 0)
    return std::nullopt;
  return static_cast<LRESULT>(answer);
}

// Ends the first copy with a hand-off that asks it to quit.
void quit(Copy& first) {
  EXPECT_EQ(send(1543, "C:\\\0quit"s), 1);
  EXPECT_EQ(first.wait_exit(), 0u);
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::filesystem::path(temp) / L"kestol si 내 기록 폴더";
    std::filesystem::create_directories(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(SingleInstance, ALaterCopyHandsItsFolderAndArgumentsToTheFirstAndEnds) {
  Copy first(quoted(host_program()), folder_);
  ASSERT_TRUE(first.started());
  ASSERT_EQ(first.next_line(), "first copy");

  // Spaces, Korean, an empty argument and an unpaired surrogate.
  std::wstring command_line = quoted(host_program()) + L" \"a b\" 내\\기록 \"\" x\xD800y";
  Copy later(command_line, folder_);
  ASSERT_TRUE(later.started());
  EXPECT_EQ(later.wait_exit(), 0u);
  EXPECT_EQ(later.next_line(), std::nullopt) << "the later copy said something";

  auto line = first.next_line();
  ASSERT_TRUE(line);
  auto handoff = parse_handoff(*line);
  ASSERT_TRUE(handoff) << *line;
  EXPECT_EQ(handoff->working_folder, utf8(folder_.wstring()));
  EXPECT_EQ(handoff->arguments, (std::vector<std::string>{utf8(host_program().wstring()), "a b",
                                                          "내\\기록", "", "x\xEF\xBF\xBDy"}));
  quit(first);
}

#ifdef KESTOL_WINDOWS_PROGRAM
// The program itself hands over before it loads the web engine: Wine has no WebView2 runtime, so
// a copy that went on to load it would end with status 101.
TEST_F(SingleInstance, TheProgramHandsOverBeforeItLoadsTheEngine) {
  Copy first(quoted(host_program()), folder_);
  ASSERT_TRUE(first.started());
  ASSERT_EQ(first.next_line(), "first copy");

  const std::filesystem::path program = windows_program();
  Copy later(quoted(program) + L" \"내 기록\"", folder_, program);
  ASSERT_TRUE(later.started());
  EXPECT_EQ(later.wait_exit(), 0u);
  auto line = first.next_line();
  ASSERT_TRUE(line);
  auto handoff = parse_handoff(*line);
  ASSERT_TRUE(handoff) << *line;
  EXPECT_EQ(handoff->working_folder, utf8(folder_.wstring()));
  EXPECT_EQ(handoff->arguments, (std::vector<std::string>{utf8(program.wstring()), "내 기록"}));
  quit(first);
}
#endif

TEST_F(SingleInstance, TheReceivingWindowReadsTheOlderFormatAndAnswersOtherMessagesWithout) {
  Copy first(quoted(host_program()), folder_);
  ASSERT_TRUE(first.started());
  ASSERT_EQ(first.next_line(), "first copy");

  EXPECT_EQ(send(1542, "C:\\폴더|x y|z\0junk|more"s), 1);
  auto older = first.next_line();
  ASSERT_TRUE(older);
  EXPECT_EQ(parse_handoff(*older), (Handoff{"C:\\폴더", {"x y", "z"}}));

  EXPECT_EQ(send(1544, "C:\\\0ignored"s), 1);
  EXPECT_EQ(send(0, "C:\\\0ignored"s), 1);
  // The next line is the next message that counts: the two before it caused nothing.
  EXPECT_EQ(send(1543, "C:\\\0after"s), 1);
  auto after = first.next_line();
  ASSERT_TRUE(after);
  EXPECT_EQ(parse_handoff(*after), (Handoff{"C:\\", {"after"}}));
  quit(first);
}

TEST_F(SingleInstance, WithoutAReceivingWindowALaterCopyGivesUpAndEnds) {
  // This test owns the mutex, as a running copy that never made its window would.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"com.kestol.desktop-sim");
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  Copy later(quoted(host_program()) + L" x", folder_);
  ASSERT_TRUE(later.started());
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(later.wait_exit(), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms) << "it did not search";
  EXPECT_EQ(later.next_line(),
            "WARN kestol_single_instance: single_instance detected an existing instance mutex, "
            "but the target window was not found within 1000ms");
  EXPECT_EQ(later.next_line(1s), std::nullopt) << "the later copy went on";
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace

// kestol-soak-launch COUNT EXPECTED_EXITS SECONDS PROGRAM [ARGS...]
//
// Starts COUNT copies of PROGRAM at the same moment (each forked child waits on one pipe and
// execs when it closes), then waits until EXPECTED_EXITS of them have ended, at most SECONDS.
// Prints one line per ended copy, "exit <pid> <status> <milliseconds from release to exit>",
// and one line per copy still running, "running <pid>".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s COUNT EXPECTED_EXITS SECONDS PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  int count = std::atoi(argv[1]);
  int expected = std::atoi(argv[2]);
  unsigned seconds = static_cast<unsigned>(std::atoi(argv[3]));
  int gate[2];
  if (pipe(gate) != 0) return 1;
  std::set<pid_t> running;
  for (int i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      close(gate[1]);
      char go;
      if (read(gate[0], &go, 1) != 0) _exit(126);
      close(gate[0]);
      execv(argv[4], argv + 4);
      _exit(127);
    }
    running.insert(pid);
  }
  close(gate[0]);
  // A handler without SA_RESTART, so that the alarm interrupts waitpid.
  struct sigaction on_alarm {};
  on_alarm.sa_handler = [](int) {};
  sigaction(SIGALRM, &on_alarm, nullptr);
  alarm(seconds);
  auto released = std::chrono::steady_clock::now();
  close(gate[1]);
  for (int ended = 0; ended < expected;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) break;
    auto elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released);
    running.erase(pid);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("exit %d %d %.2f\n", pid, code, elapsed.count());
    ++ended;
  }
  for (pid_t pid : running) std::printf("running %d\n", pid);
  return 0;
}

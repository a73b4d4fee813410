// Commands and the stop signals on POSIX.
#include "run/host/posix_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The signal that asked the run to stop, and whether it came from outside
// the terminal (a timer's stop, kill) rather than from its keyboard.
volatile sig_atomic_t g_stopSignal = 0;
volatile sig_atomic_t g_stopFromOutside = 0;

void OnStopSignal(int sig, siginfo_t* info, void*) {
  if (g_stopSignal != 0) return;
  g_stopFromOutside = info == nullptr || info->si_code != SI_KERNEL;
  g_stopSignal = sig;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Every process now running, as (pid, parent's pid).
std::vector<std::pair<pid_t, pid_t>> Processes() {
  std::vector<std::pair<pid_t, pid_t>> parents;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return parents;
  while (struct dirent* d = readdir(proc)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + d->d_name + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything but ends at
    // the last parenthesis.
    const char* close = std::strrchr(text, ')');
    int ppid = 0;
    if (close != nullptr && std::sscanf(close + 1, " %*c %d", &ppid) == 1) {
      parents.emplace_back(static_cast<pid_t>(std::atoi(d->d_name)), static_cast<pid_t>(ppid));
    }
  }
  closedir(proc);
  return parents;
}

// Sends `sig` to `root` and every process below it. A signal from the
// terminal reaches the command already (one process group); one sent to
// durvo alone must reach the whole command too, or a shell's children
// (`sh -c "a; b"`) would run on after durvo has ended.
void SignalTree(pid_t root, int sig) {
  const std::vector<std::pair<pid_t, pid_t>> parents = Processes();
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parents) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  for (pid_t pid : tree) kill(pid, sig);
}

// Starts `interpreter` -c `command` as a child; its pid, or -1 with `error`
// set. `report` is the end of a pipe the child writes the error of a
// failed exec to, and a successful exec closes.
pid_t StartChild(const char* interpreter, const std::string& command, int& report, int& error) {
  char* argv[] = {const_cast<char*>(interpreter), const_cast<char*>("-c"),
                  const_cast<char*>(command.c_str()), nullptr};
  int ends[2];
  if (pipe(ends) != 0) {
    error = errno;
    return -1;
  }
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  pid_t child = fork();
  if (child < 0) {
    error = errno;
    close(ends[0]);
    close(ends[1]);
    return -1;
  }
  if (child == 0) {
    close(ends[0]);
    // The command starts as a command started from a shell would: default
    // dispositions.
    for (int sig : {SIGXFSZ, SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    execvp(interpreter, argv);
    int execError = errno;
    ssize_t ignored = write(ends[1], &execError, sizeof execError);
    (void)ignored;
    _exit(127);
  }
  close(ends[1]);
  report = ends[0];
  return child;
}

// Waits for `child` to end, passing on a stop signal from outside once;
// the result of waitpid, with the status in `status`.
pid_t AwaitChild(pid_t child, int& status) {
  bool passedOn = false;
  for (;;) {
    if (g_stopSignal != 0 && g_stopFromOutside != 0 && !passedOn) {
      SignalTree(child, static_cast<int>(g_stopSignal));
      passedOn = true;
    }
    const pid_t waited = waitpid(child, &status, 0);
    if (waited >= 0 || errno != EINTR) return waited;
  }
}

// The list files in the two fixed commands: every plain file of the user's
// own whose name is the base, digits and ".txt" (the cycle's lists), but
// nothing else of the user's that the base and "*.txt" match, and nothing
// of another user's in a shared Temp directory, which a run as root would
// otherwise copy and delete.
std::string OwnListsLoop(const std::string& base, const std::string& action) {
  return "b=" + ShellQuote(base) +
         " && for f in \"$b\"*.txt; do n=${f#\"$b\"}; n=${n%.txt}; case $n in ''|*[!0-9]*) "
         "continue;; esac; if [ -f \"$f\" ] && [ ! -L \"$f\" ] && [ -O \"$f\" ]; then " +
         action + "; fi; done";
}

}  // namespace

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string CopyOwnListsCommand(const std::string& base, const std::string& destination) {
  // The destination is the style's text, as the shell reads it. Whatever
  // stands under the name of a copy is removed before the copy is made, so
  // that a file or a link another user planted in a shared destination is
  // never written through; the copies are the user's alone. A text that
  // the shell reads as no path or as several is refused: the copy would go
  // to the first alone, and the rest be dropped without a word.
  return "umask 077 && set -- " + destination +
         " && { [ $# -eq 1 ] || { echo \"not one destination: $*\" >&2; exit 1; }; } && d=$1 && "
         "set -- && " +
         OwnListsLoop(base, "set -- \"$@\" \"$f\"") +
         " && if [ -d \"$d\" ]; then for f do rm -f -- \"${d%/}/${f##*/}\" || exit 1; done; "
         "else rm -f -- \"$d\" || exit 1; fi && cp -- \"$@\" \"$d\"";
}

std::string DeleteOwnListsCommand(const std::string& base) {
  return OwnListsLoop(base, "rm -f -- \"$f\" || exit 1");
}

void GuardSignals() {
  // Past a file size limit a write is to fail with EFBIG, which is reported
  // with the file's name, rather than end the run without a word; a closed
  // pipe is a write error too, not a silent death.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  g_stopSignal = 0;
  g_stopFromOutside = 0;
  // No SA_RESTART: the wait for a command returns at the signal, to pass it
  // on. Every read and write loop of the host retries after EINTR.
  struct sigaction action {};
  action.sa_sigaction = OnStopSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
}

int StopSignal() {
  return static_cast<int>(g_stopSignal);
}

CommandResult RunInterpreter(const std::string& command, int& error) {
  CommandResult result;
  const char* comspec = getenv("COMSPEC");
  const char* interpreter = (comspec != nullptr && *comspec != '\0') ? comspec : "/bin/sh";
  int report = -1;
  const pid_t child = StartChild(interpreter, command, report, error);
  if (child < 0) return result;
  int execError = 0;
  ssize_t got;
  do {
    got = read(report, &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  close(report);
  // The command is waited for to its end, even after a stop signal.
  int status = 0;
  const pid_t waited = AwaitChild(child, status);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    error = execError;
    return result;
  }
  result.started = true;
  // With SIGCHLD ignored the child is reaped without a status to report.
  if (waited < 0) return result;
  if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.status = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

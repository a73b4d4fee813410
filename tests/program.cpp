/*
 * Runs programs in child processes with a chosen environment, limits and standard streams,
 * captures how they end, and on top of that gives tests a scratch tree to run durvo over. A run
 * travels from a Launch to a Spawn in ProgramTest::Start, then through StartProcess, which forks,
 * to Collect, which drains both pipes under a deadline and reaps the child. The text helpers cut
 * captured output and report files into lines and paths that tests can compare. SetUp has to come
 * first, because it fills in the scratch paths that At, Profile and Start rely on; TearDown
 * deletes them through RemoveTree.
 */
#include "tests/program.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

namespace program_test {

// The pointers lead into the strings of `texts`, so that vector must outlive the result and stay
// unchanged while it is in use. The closing null is the end mark that the exec functions expect.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// On a failed pipe or fork the test is marked as failed and `pid` stays -1, which Collect takes as
// nothing to wait for. In the child, a setup step that fails with _exit(126) or an exec that fails
// with 127 reaches the test as an ordinary exit status.
Started StartProcess(Spawn spawn) {
  Started started;
  started.timeoutSeconds = spawn.timeoutSeconds;
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the pipe ends out of the program; the copies that dup2 puts on 1 and 2 do
  // not inherit the flag and survive.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return started;
  }
  // Built before the fork, so that the child need not allocate memory between fork and exec.
  std::vector<char*> argv = CStrings(spawn.argv);
  std::vector<char*> envp = CStrings(spawn.env);
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return started;
  }
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull >= 0) dup2(devnull, 0);
    if (!spawn.outFile.empty()) {
      // There is no O_CREAT, so the file must exist already, as /dev/full does. The open comes
      // before the chdir below, so a relative path counts from the harness's directory.
      // Outcome::out stays empty for such a run.
      int out = open(spawn.outFile.c_str(), O_WRONLY | O_CLOEXEC);
      if (out < 0 || dup2(out, 1) < 0) _exit(126);
    }
    if (spawn.outBrokenPipe) {
      int broken[2];
      if (pipe(broken) != 0 || dup2(broken[1], 1) < 0) _exit(126);
      // With the only reading end gone, a write to descriptor 1 raises SIGPIPE, or fails with
      // EPIPE where that signal is ignored. This pipe was made without close-on-exec, so both
      // spare ends are closed by hand.
      close(broken[0]);
      close(broken[1]);
    }
    // Comes after every redirection; an earlier close would be undone by the dup2 calls, or its
    // number handed out again by the next open.
    for (int fd : spawn.closedFds) close(fd);
    if (spawn.ownProcessGroup && setpgid(0, 0) != 0) _exit(126);
    if (!spawn.cwd.empty() && chdir(spawn.cwd.c_str()) != 0) _exit(126);
    if (spawn.fileSizeLimit >= 0) {
      // SIGXFSZ stays as the caller has it (cron leaves it at the default,
      // which kills): durvo itself must turn a write past the limit into a
      // reported EFBIG.
      if (spawn.ignoreFileSizeSignal) signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit;
      limit.rlim_cur = static_cast<rlim_t>(spawn.fileSizeLimit);
      limit.rlim_max = static_cast<rlim_t>(spawn.fileSizeLimit);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // Set last, so that the opens above are not themselves subject to the lowered limit.
    if (spawn.openFileLimit >= 0) {
      struct rlimit limit;
      limit.rlim_cur = static_cast<rlim_t>(spawn.openFileLimit);
      limit.rlim_max = static_cast<rlim_t>(spawn.openFileLimit);
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent must give up its writing ends, or Collect would never see end of file on the pipes.
  close(outPipe[1]);
  close(errPipe[1]);
  started.pid = pid;
  started.outFd = outPipe[0];
  started.errFd = errPipe[0];
  return started;
}

// Resets `started.pid` at once, so a second call returns an empty Outcome instead of waiting for a
// process already reaped. The time allowed counts from this call, not from StartProcess.
Outcome Collect(Started& started) {
  Outcome outcome;
  if (started.pid < 0) return outcome;
  const pid_t pid = started.pid;
  started.pid = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(started.timeoutSeconds);
  struct pollfd fds[2] = {{started.outFd, POLLIN, 0}, {started.errFd, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int openCount = 2;
  while (openCount > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      outcome.timedOut = true;
      break;
    }
    // The remaining time is worked out anew in each round, so output that trickles in, or an
    // interrupted poll, does not extend the deadline. The cap keeps a very long timeout within
    // poll's int.
    int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      // A hang-up also sets revents, and the read then returns 0. The descriptor becomes -1, which
      // poll skips, and the loop ends once both streams are closed. An interrupted read leaves the
      // stream open for the next round.
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --openCount;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A run that timed out never counts as exited, even if the process ended by itself just before
  // the kill; normally it shows signal SIGKILL.
  if (!outcome.timedOut && WIFEXITED(wstatus)) {
    outcome.exited = true;
    outcome.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    outcome.signal = WTERMSIG(wstatus);
  }
  return outcome;
}

Outcome RunProcess(Spawn spawn) {
  Started started = StartProcess(std::move(spawn));
  return Collect(started);
}

std::vector<std::string> InheritedEnv() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

Outcome RunTool(std::vector<std::string> argv, const std::string& cwd) {
  Spawn spawn;
  spawn.argv = std::move(argv);
  spawn.env = InheritedEnv();
  spawn.cwd = cwd;
  return RunProcess(std::move(spawn));
}

// `name` becomes part of the shell command as it stands, so it has to be a plain command name.
bool ToolExists(const std::string& name) {
  Outcome o = RunTool({"sh", "-c", "command -v " + name});
  return o.exited && o.status == 0;
}

// A final line end adds no empty line, so "a\nb\n" and "a\nb" both give two lines, while an empty
// line in the middle is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// In "      123 01/02/24 a b" the size starts at 6, the date at 10 and its closing blank is at 18;
// the length of 8 and the slashes at 12 and 15 mark a date, and the path is everything from 19, "a
// b", blanks included. A four-digit year gives length 10. Lines of another shape are skipped
// without a failure.
std::vector<std::string> ReportedPaths(const std::string& text) {
  std::vector<std::string> paths;
  for (const std::string& line : Lines(text)) {
    std::string::size_type size = line.find_first_not_of(' ');
    if (size == std::string::npos) continue;
    std::string::size_type date = line.find(' ', size);
    if (date == std::string::npos) continue;
    ++date;
    std::string::size_type end = line.find(' ', date);
    if (end == std::string::npos || (end - date != 8 && end - date != 10)) continue;
    if (line[date + 2] != '/' || line[date + 5] != '/') continue;
    paths.push_back(line.substr(end + 1));
  }
  return paths;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string AfterBanner(const std::string& err) {
  std::string::size_type nl = err.find('\n');
  return nl == std::string::npos ? std::string() : err.substr(nl + 1);
}

// Each round deletes the non-directories it meets until it finds a subdirectory, then steps into
// that. An emptied directory is left through "..", removed by the name on top of `down`, and its
// parent is scanned afresh. For root/a/b, `down` grows to a, b; then b goes, then a, and rmdir
// takes the root. Each step below the root uses a single name relative to `fd`, so depth is not
// bound by the longest path the system accepts.
void RemoveTree(const std::string& root) {
  // A root that is a symbolic link fails to open because of O_NOFOLLOW, and the link itself is
  // unlinked, not its target.
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unlink(root.c_str());
    return;
  }
  std::vector<std::string> down;
  for (;;) {
    // Entries can be removed only from a directory its owner may write and search, and tests may
    // have taken those bits away.
    fchmod(fd, 0700);
    std::string subdir;
    // closedir closes the descriptor it was given, so it gets a duplicate; `fd` is still needed
    // for the steps below.
    if (DIR* dir = fdopendir(dup(fd))) {
      while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
          subdir = e->d_name;
          break;
        }
        unlinkat(fd, e->d_name, 0);
      }
      closedir(dir);
    }
    if (!subdir.empty()) {
      int child = openat(fd, subdir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        unlinkat(fd, subdir.c_str(), AT_REMOVEDIR);
        continue;
      }
      close(fd);
      fd = child;
      down.push_back(subdir);
      continue;
    }
    if (down.empty()) break;
    int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    if (parent < 0) return;
    fd = parent;
    unlinkat(fd, down.back().c_str(), AT_REMOVEDIR);
    down.pop_back();
  }
  close(fd);
  rmdir(root.c_str());
}

// Has an effect only before SetUp, which reads `scratchBase_`; without a writable /dev/shm the
// base stays as it was.
void ProgramTest::UseMemoryFileSystem() {
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0) {
    scratchBase_ = "/dev/shm";
  }
}

void ProgramTest::SetUp() {
  std::string pattern = scratchBase_ + "/durvo-wpt-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
  char resolved[PATH_MAX];
  // Resolves links in the base directory, so that the paths built from `root_` contain none.
  ASSERT_NE(realpath(pattern.c_str(), resolved), nullptr);
  root_ = resolved;
  tree_ = root_ + "/tree";
  temp_ = root_ + "/tmp";
  outDir_ = root_ + "/out";
  profilePath_ = root_ + "/durvo.ini";
  ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(temp_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(outDir_.c_str(), 0755), 0);
  // The dump command copies each list where the test can read it.
  Profile(
      "[durvo]\nTemp=@TEMP@\nDump=cp %list% @OUT@/list%number%.txt\n"
      "IncrementalDump=cp %list% @OUT@/incr%number%.txt\n");
}

void ProgramTest::TearDown() {
  // googletest calls TearDown even after a failed assertion in SetUp; an empty `root_` then means
  // there is no known directory to remove.
  if (!root_.empty()) RemoveTree(root_);
}

void ProgramTest::Profile(std::string text) {
  Replace(text, "@TEMP@", temp_);
  Replace(text, "@OUT@", outDir_);
  Replace(text, "@ROOT@", root_);
  WriteAbs(profilePath_, text);
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again: "a" to "aa" turns "aba" into "aabaa".
void ProgramTest::Replace(std::string& text, const std::string& from, const std::string& to) {
  for (std::string::size_type at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void ProgramTest::Dir(const std::string& rel) {
  std::string path = At(rel);
  // Parents first, so that a test names only the leaves.
  for (std::string::size_type at = path.find('/', tree_.size() + 1); at != std::string::npos;
       at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0755);
  }
  ASSERT_TRUE(mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) << path;
}

void ProgramTest::File(const std::string& rel, const std::string& content) {
  std::string::size_type slash = rel.rfind('/');
  if (slash != std::string::npos) Dir(rel.substr(0, slash));
  WriteAbs(At(rel), content);
}

void ProgramTest::WriteAbs(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing before the check flushes the buffer, so a write that fails only then is caught as
  // well.
  out.close();
  ASSERT_TRUE(out) << "cannot write " << path;
}

void ProgramTest::Link(const std::string& target, const std::string& rel) {
  ASSERT_EQ(symlink(target.c_str(), At(rel).c_str()), 0) << rel << ": " << std::strerror(errno);
}

void ProgramTest::Fifo(const std::string& rel) {
  ASSERT_EQ(mkfifo(At(rel).c_str(), 0644), 0) << rel << ": " << std::strerror(errno);
}

void ProgramTest::Socket(const std::string& rel) {
  std::string path = At(rel);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // Strictly less, because the copy below includes the closing null byte; a long `rel` fails here
  // instead of overrunning the address.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  int rc = bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
  close(fd);
  ASSERT_EQ(rc, 0) << rel << ": " << std::strerror(errno);
}

// struct tm counts years from 1900 and months from 0, so 2024-03-05 becomes 124, 2, 5, and timegm
// reads it as UTC whatever the harness's zone. A link gets the time itself, not its target. Date a
// directory after filling it, since new entries change its time.
void ProgramTest::Mtime(const std::string& rel, int year, int month, int day) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = timegm(&t);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, At(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
}

void ProgramTest::ReadOnly(const std::string& rel) {
  struct stat st;
  ASSERT_EQ(stat(At(rel).c_str(), &st), 0);
  ASSERT_EQ(chmod(At(rel).c_str(), st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)), 0);
}

bool ProgramTest::SetfattrDos(const std::string& rel, const std::string& value) {
  Outcome o = RunTool({"setfattr", "-n", "user.DOSATTRIB", "-v", value, At(rel)});
  return o.exited && o.status == 0;
}

// Any nonzero exit gives false: 77 when Samba's modules cannot be imported, or Python's own error
// status when setting the attribute raises an exception.
bool ProgramTest::SambaDos(const std::string& rel, unsigned attrib, int version) {
  static const char* const kScript =
      "import os, sys\n"
      "try:\n"
      "    from samba.ndr import ndr_pack\n"
      "    from samba.dcerpc import xattr\n"
      "except ImportError:\n"
      "    sys.exit(77)\n"
      "d = xattr.DOSATTRIB()\n"
      "d.version = int(sys.argv[3])\n"
      "d.info.valid_flags = xattr.XATTR_DOSINFO_ATTRIB\n"
      "d.info.attrib = int(sys.argv[2], 0)\n"
      "os.setxattr(sys.argv[1], 'user.DOSATTRIB', ndr_pack(d), follow_symlinks=False)\n";
  if (access("/usr/bin/python3", X_OK) != 0) return false;
  Outcome o = RunTool({"/usr/bin/python3", "-c", kScript, At(rel), std::to_string(attrib),
                       std::to_string(version)});
  return o.exited && o.status == 0;
}

// The environment is built from nothing, so variables of the harness other than PATH do not reach
// durvo. Entries of `launch.env` are appended, not merged. With a prefix, its first word is the
// program that is executed, and durvo becomes one of its arguments.
Started ProgramTest::Start(Launch launch) {
  Spawn spawn;
  spawn.argv = launch.prefix;
  spawn.argv.push_back(launch.program.empty() ? DURVO_BINARY : launch.program);
  spawn.argv.insert(spawn.argv.end(), launch.args.begin(), launch.args.end());
  const char* path = std::getenv("PATH");
  spawn.env.push_back(std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"));
  spawn.env.push_back("TZ=UTC");
  spawn.env.push_back("LC_ALL=C");
  if (launch.profile) spawn.env.push_back("DURVO=" + profilePath_);
  spawn.env.insert(spawn.env.end(), launch.env.begin(), launch.env.end());
  spawn.cwd = launch.cwd.empty() ? tree_ : launch.cwd;
  spawn.fileSizeLimit = launch.fileSizeLimit;
  spawn.ignoreFileSizeSignal = launch.ignoreFileSizeSignal;
  spawn.openFileLimit = launch.openFileLimit;
  spawn.timeoutSeconds = launch.timeoutSeconds;
  spawn.closedFds = launch.closedFds;
  spawn.outFile = launch.outFile;
  spawn.outBrokenPipe = launch.outBrokenPipe;
  spawn.ownProcessGroup = launch.ownProcessGroup;
  return StartProcess(std::move(spawn));
}

Outcome ProgramTest::Run(Launch launch) {
  Started started = Start(std::move(launch));
  return Collect(started);
}

Outcome ProgramTest::Run(std::vector<std::string> args) {
  Launch launch;
  launch.args = std::move(args);
  return Run(std::move(launch));
}

// Uses lstat, so a dangling link counts as existing.
bool ProgramTest::Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A file that is missing or cannot be opened reads as empty, and ReportPaths then returns no
// paths; a test that must tell the two apart needs Exists.
std::string ProgramTest::Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> ProgramTest::ReportPaths(const std::string& name) const {
  return ReportedPaths(Read(TempFile(name)));
}

// A failing tar marks the test as failed but does not stop it. The names come back sorted, so
// compare them with a sorted list.
std::vector<std::string> ProgramTest::TarNames(const std::string& archive) {
  Outcome o = RunTool({"tar", "-tf", archive});
  EXPECT_TRUE(o.exited && o.status == 0) << "tar -tf " << archive << ": " << o.err;
  return Sorted(Lines(o.out));
}

std::string Describe(const Outcome& o) {
  std::ostringstream s;
  s << "exited=" << o.exited << " status=" << o.status << " signal=" << o.signal
    << " timedOut=" << o.timedOut << "\n--- stdout ---\n"
    << o.out << "--- stderr ---\n"
    << o.err;
  return s.str();
}

// Arguments are joined without quoting, so one that holds a blank looks like two; the result is
// for reading, not for a shell.
std::string CommandLine(const std::vector<std::string>& args) {
  std::string line = "durvo";
  for (const std::string& a : args) line += " " + a;
  return line;
}

}  // namespace program_test

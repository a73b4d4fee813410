// The real program on a terminal (a tmux pane): "Processing" shows before
// the walk ends, a progress line shows during a long walk and is gone when
// the summary comes, and output that goes to a pipe or a file is exactly
// what a run without any terminal writes.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fault_util.h"
#include "tests/program.h"
#include "tests/skip.h"

namespace program_test {
namespace {

// Preloaded into durvo: once the walk has entered a directory named "slow",
// it makes the file $PAUSE_MARK and waits until $PAUSE_RELEASE exists (at
// most ten seconds), so that the test looks at the terminal mid-walk.
const char* const kPauseSource = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int fchdir(int fd) {
  static int (*next)(int);
  if (next == NULL) next = (int (*)(int))dlsym(RTLD_NEXT, "fchdir");
  int rc = next(fd);
  char cwd[4096];
  const char* mark = getenv("PAUSE_MARK");
  const char* release = getenv("PAUSE_RELEASE");
  if (rc == 0 && mark && release && getcwd(cwd, sizeof cwd)) {
    const char* slash = strrchr(cwd, '/');
    if (slash && strcmp(slash + 1, "slow") == 0) {
      FILE* f = fopen(mark, "w");
      if (f) fclose(f);
      for (int i = 0; i < 1000 && access(release, F_OK) != 0; ++i) usleep(10000);
    }
  }
  return rc;
}
)";

class ProgramTerminal : public ProgramTest {
 protected:
  void TearDown() override {
    if (!session_.empty()) RunTool({"tmux", "kill-session", "-t", session_});
    ProgramTest::TearDown();
  }

  // Starts `command` in a new tmux pane of 100 by 20 characters.
  bool StartPane(const std::string& command) {
    session_ = "durvo-test-" + std::to_string(getpid());
    Outcome o = RunTool({"tmux", "new-session", "-d", "-s", session_, "-x", "100", "-y", "20", "sh",
                         "-c", command + "; touch " + root_ + "/ended; sleep 30"});
    return o.exited && o.status == 0;
  }

  std::string Capture() { return RunTool({"tmux", "capture-pane", "-p", "-t", session_}).out; }

  static bool WaitFor(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
      if (access(path.c_str(), F_OK) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string session_;
};

TEST_F(ProgramTerminal, ProgressDuringTheWalkAndPlainOutputElsewhere) {
  if (!ToolExists("tmux")) DURVO_SKIP_WITHOUT("tmux");
  const std::string source = root_ + "/pause.c";
  const std::string library = root_ + "/pause.so";
  std::ofstream(source) << kPauseSource;
  Outcome cc = RunTool({"cc", "-shared", "-fPIC", "-o", library, source, "-ldl"});
  if (!cc.exited || cc.status != 0) DURVO_SKIP_WITHOUT("no C compiler to build the library");

  File("a.txt", "aa");
  File("b/slow/c.txt", "ccc");
  File("z/d.txt", "d");
  const std::string mark = root_ + "/paused";
  const std::string release = root_ + "/release";
  const std::string env = "DURVO='" + profilePath_ + "' TZ=UTC LC_ALL=C LD_PRELOAD='" + library +
                          "' ASAN_OPTIONS=verify_asan_link_order=0 PAUSE_MARK='" + mark +
                          "' PAUSE_RELEASE='" + release + "' ";
  ASSERT_TRUE(StartPane("cd '" + tree_ + "' && " + env + DURVO_BINARY + " /t"));
  ASSERT_TRUE(WaitFor(mark)) << Capture();

  // Mid-walk: the Processing line is out, and so is the progress line,
  // which tells how far the walk got and where it is.
  const std::string during = Capture();
  EXPECT_NE(during.find("Processing .\n"), std::string::npos) << during;
  EXPECT_NE(during.find(" files seen, "), std::string::npos) << during;
  EXPECT_NE(during.find(" selected, "), std::string::npos) << during;

  std::ofstream(release) << "";
  ASSERT_TRUE(WaitFor(root_ + "/ended")) << Capture();
  const std::string after = Capture();
  EXPECT_NE(after.find("3 files (6 bytes) to be saved."), std::string::npos) << after;
  EXPECT_EQ(after.find(" selected, "), std::string::npos) << "the progress line stayed: " << after;

  // Standard error on the terminal, standard output into a pipe: the pipe
  // gets what a run without a terminal writes, byte for byte.
  Outcome plain = Run({"/t"});
  ASSERT_TRUE(plain.exited && plain.status == 0) << Describe(plain);
  RunTool({"tmux", "kill-session", "-t", session_});
  RemoveTree(root_ + "/ended");
  const std::string piped = root_ + "/piped.txt";
  ASSERT_TRUE(StartPane("cd '" + tree_ + "' && DURVO='" + profilePath_ + "' TZ=UTC LC_ALL=C " +
                        DURVO_BINARY + " /t | cat > '" + piped + "'"));
  ASSERT_TRUE(WaitFor(root_ + "/ended")) << Capture();
  EXPECT_EQ(Read(piped), plain.out);
}

}  // namespace
}  // namespace program_test

// Harness for the whole-program tests: each test gets a scratch directory
// under /tmp holding a tree to walk, a Temp directory for the list and report
// files, an output directory for what the dump commands make, and a profile
// named by DURVO. The real durvo binary runs there with a controlled
// environment (TZ=UTC, no COMSPEC unless the test sets one), and its exit
// status, standard output and standard error come back separately.
// tests/README.md says how to write such a test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace program_test {

// How a child process ended and what it wrote.
struct Outcome {
  bool exited = false;    // ended by exit (not by a signal, not timed out)
  int status = -1;        // exit status when exited
  int signal = 0;         // terminating signal otherwise
  bool timedOut = false;  // killed by the harness
  std::string out;
  std::string err;
};

// One process to start.
struct Spawn {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH unless it holds a '/'
  std::vector<std::string> env;   // "NAME=value" entries: the whole environment
  std::string cwd;                // empty: the harness's own
  long long fileSizeLimit = -1;   // RLIMIT_FSIZE in bytes; negative: unchanged
  bool ignoreFileSizeSignal = false;
  long long openFileLimit = -1;  // RLIMIT_NOFILE; negative: unchanged
  int timeoutSeconds = 30;
  // Standard streams other than the harness's pipes: descriptors (0, 1, 2)
  // closed before the program starts; standard output written to this file
  // instead; standard output a pipe whose reading end is already closed.
  std::vector<int> closedFds;
  std::string outFile;
  bool outBrokenPipe = false;
  bool ownProcessGroup = false;  // the process leads a process group of its own
};

std::vector<char*> CStrings(std::vector<std::string>& texts);

// A process started and not yet waited for.
struct Started {
  int pid = -1;
  int outFd = -1;
  int errFd = -1;
  int timeoutSeconds = 30;
};

// Starts the process; Collect reads both of its output streams as they come
// (so that neither pipe fills up) and waits for its end.
Started StartProcess(Spawn spawn);
Outcome Collect(Started& started);

// Both in one.
Outcome RunProcess(Spawn spawn);

// The harness's own environment, for helper tools.
std::vector<std::string> InheritedEnv();

// A helper tool (tar, setfattr, python3) with the harness's environment.
Outcome RunTool(std::vector<std::string> argv, const std::string& cwd = "");

bool ToolExists(const std::string& name);

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// The paths of the size-and-date lines of a report file's text, in file
// order: a size (right-aligned in 9 columns, or wider), a blank, a date
// MM/DD/YY or MM/DD/YYYY, a blank, the path. Summary lines have no date and
// are left out.
std::vector<std::string> ReportedPaths(const std::string& text);

std::vector<std::string> Sorted(std::vector<std::string> v);

// Standard error without its first line, the banner.
std::string AfterBanner(const std::string& err);

// Removes a tree of any depth: one directory descriptor open at a time, the
// way down remembered by name.
void RemoveTree(const std::string& root);

// What one run of durvo should be given.
struct Launch {
  std::vector<std::string> args;      // after argv[0]
  std::string cwd;                    // empty: the tree
  std::vector<std::string> prefix;    // a wrapper such as faketime and its arguments
  std::vector<std::string> env;       // extra "NAME=value" entries (COMSPEC, ...)
  bool profile = true;                // DURVO names the scratch profile
  long long fileSizeLimit = -1;       // RLIMIT_FSIZE for the run, in bytes
  bool ignoreFileSizeSignal = false;  // start durvo with SIGXFSZ ignored
  long long openFileLimit = -1;       // RLIMIT_NOFILE for the run
  int timeoutSeconds = 30;
  std::string program;           // empty: the durvo just built
  std::vector<int> closedFds;    // standard descriptors closed at the start
  std::string outFile;           // standard output to this file (/dev/full)
  bool outBrokenPipe = false;    // standard output a pipe nobody reads
  bool ownProcessGroup = false;  // durvo leads a process group of its own
};

// A scratch directory with a tree, a Temp directory and an output directory.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A path in the tree.
  std::string At(const std::string& rel) const { return rel.empty() ? tree_ : tree_ + "/" + rel; }

  // Writes the profile; @TEMP@, @OUT@ and @ROOT@ stand for the scratch paths.
  void Profile(std::string text);

  static void Replace(std::string& text, const std::string& from, const std::string& to);

  void Dir(const std::string& rel);

  void File(const std::string& rel, const std::string& content = "x");

  static void WriteAbs(const std::string& path, const std::string& content);

  void Link(const std::string& target, const std::string& rel);

  void Fifo(const std::string& rel);

  // A bound socket, left in the tree after its descriptor is closed.
  void Socket(const std::string& rel);

  // Sets the modification time to noon UTC of the given day.
  void Mtime(const std::string& rel, int year, int month, int day);

  void ReadOnly(const std::string& rel);

  // Stores a DOS attribute value the way Debian's setfattr writes it;
  // `value` is the argument of -v as typed ("\"0x21\"", or 0x hex bytes).
  // False when the tool is missing or the file system refuses it.
  bool SetfattrDos(const std::string& rel, const std::string& value);

  // Stores a DOS attribute value in Samba's binary form, packed by Samba's
  // own encoder. False when python3-samba is not there.
  bool SambaDos(const std::string& rel, unsigned attrib, int version = 5);

  // Runs durvo; the tree is the current directory unless the launch says.
  Outcome Run(Launch launch);

  Outcome Run(std::vector<std::string> args);

  // Starts durvo as Run does, without waiting; Collect ends it.
  Started Start(Launch launch);

  static bool Exists(const std::string& path);

  static std::string Read(const std::string& path);

  std::string TempFile(const std::string& name) const { return temp_ + "/" + name; }

  // The paths of the size-and-date lines of a report file (saved.txt or
  // unsaved.txt in Temp), in file order; summary lines are left out.
  std::vector<std::string> ReportPaths(const std::string& name) const;

  // The names in a tar archive, as tar -tf lists them.
  static std::vector<std::string> TarNames(const std::string& archive);

  // Makes the scratch directory on tmpfs (/dev/shm) where that can be
  // written, for a test that makes and removes a huge tree; called in the
  // test's constructor.
  void UseMemoryFileSystem();

  // Where the scratch directory is made; a test that builds a huge tree may
  // pick a memory file system in its constructor.
  std::string scratchBase_ = "/tmp";
  std::string root_;
  std::string tree_;
  std::string temp_;
  std::string outDir_;
  std::string profilePath_;
};

// Prints an outcome in a failure message.
std::string Describe(const Outcome& o);

// The command line of a run with `args`, as a failure message shows it.
std::string CommandLine(const std::vector<std::string>& args);

}  // namespace program_test

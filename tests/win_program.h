// Harness for the Windows tests: trees made with Win32 calls (names in
// UTF-8, made through their \\?\ form so that depth is no limit), and runs
// of the real durvo.exe with CreateProcessW. Each test of a ProgramTest gets
// a scratch directory under the user's temporary directory holding a tree to
// walk, a Temp directory for the list and report files, an output directory
// for what the dump commands make, and a profile named by DURVO. Standard
// output and error come back separately, as the bytes durvo wrote (CR LF
// line ends: they are redirected).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win_test {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// The \\?\ form of an absolute path, for the W functions.
std::wstring SystemForm(const std::string& absolute);

// Whether the tests run under Wine, which cannot do all that Windows does.
bool UnderWine();

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeDir(const std::string& path);
// SetFileAttributesW; `attributes` as the system spells them.
void SetAttributes(const std::string& path, unsigned long attributes);
unsigned long Attributes(const std::string& path);
// Sets the last-write time to noon, local time, of the given day.
void SetModified(const std::string& path, int year, int month, int day);
// A symbolic link to a directory at `link`, leading to `target` (relative
// to the link's directory, with '\' between names). Windows makes it with
// CreateSymbolicLinkW, where the user may; Wine, whose CreateSymbolicLinkW
// makes nothing, through its Unix side. False when neither could.
bool MakeDirLink(const std::string& link, const std::string& target);
// Removes a tree of any depth; links are removed, never followed.
void RemoveTree(const std::string& path);
// The names in a directory, "." and ".." left out, sorted.
std::vector<std::string> Names(const std::string& dir);

// The Unix path of a path, under Wine; empty elsewhere.
std::string UnixName(const std::string& path);

// A share naming the directory `dir` ("\\\\server\\share"): under Wine a name
// in its UNC folder (dosdevices/unc) that leads to `dir`, removed with the
// object; on Windows the drive's administrative share, where the user may
// open it. path() is empty when there is none.
class Share {
 public:
  explicit Share(const std::string& dir);
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string unixLink_;
};

// A fresh directory, removed with everything in it when the test ends.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }
  std::string At(const std::string& rel) const { return path_ + "\\" + rel; }

 private:
  std::string path_;
};

// The lines of a text that ends each with CR LF; `bareLineFeeds` counts
// line feeds without their CR.
std::vector<std::string> CrLfLines(const std::string& text, int* bareLineFeeds = nullptr);
// The paths of the size-and-date lines of a report file's text, in file
// order; summary lines are left out.
std::vector<std::string> ReportedPaths(const std::string& text);
std::vector<std::string> Sorted(std::vector<std::string> v);
// Standard error without its first line, the banner.
std::string AfterBanner(const std::string& err);

struct Outcome {
  bool exited = false;  // false: killed by the harness after its timeout
  uint32_t status = 0;  // the exit code
  std::string out;
  std::string err;
};

// One run of a program.
struct Spawn {
  std::string program;            // absolute path
  std::vector<std::string> args;  // after argv[0]
  std::string cwd;
  // Put on the command line as it is, after the quoted args: what a user
  // typed that quoting could not give ("dir\\"").
  std::string rawArgs;
  // Changes to the harness's environment: "NAME=value" sets, "NAME" unsets.
  std::vector<std::string> env;
  int timeoutSeconds = 60;
};

// An argument as CommandLineToArgvW (and the C runtime) will read it back.
std::string QuoteArgument(const std::string& arg);
Outcome RunProcess(const Spawn& spawn);

// The durvo.exe built beside the test program.
std::string DurvoExe();

// What one run of durvo should be given.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;               // empty: the tree
  std::string rawArgs;           // as in Spawn
  std::vector<std::string> env;  // as in Spawn
  bool profile = true;           // DURVO names the scratch profile
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::string At(const std::string& rel) const { return rel.empty() ? tree_ : tree_ + "\\" + rel; }
  void File(const std::string& rel, const std::string& content = "x");
  void Dir(const std::string& rel);
  // Writes the profile; @TEMP@, @OUT@ and @ROOT@ stand for the scratch paths.
  void Profile(std::string text);
  static void Replace(std::string& text, const std::string& from, const std::string& to);

  Outcome Run(Launch launch);
  Outcome Run(std::vector<std::string> args);

  std::string TempFile(const std::string& name) const { return temp_ + "\\" + name; }
  std::vector<std::string> ReportPaths(const std::string& name) const;

  Scratch scratch_;
  std::string root_;
  std::string tree_;
  std::string temp_;
  std::string outDir_;
  std::string profilePath_;
};

// Prints an outcome in a failure message.
std::string Describe(const Outcome& o);

}  // namespace win_test

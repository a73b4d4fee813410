// An in-memory DOS for engine tests: a tree of directories and files with
// attribute bytes, dates and sizes set by the test, DOS conventions ('\',
// CR LF, c:\tmp, \windows\, copy and del), a fixed today, standard output
// and error captured as text, and a log of every command line it was asked
// to run. Commands longer than 123 characters are not started, as the DOS
// command tail cannot carry them. Names are looked up without regard to
// letter case; "c:" at the start of a path stands for the root, and '/'
// separates like '\'. The tree starts as an empty root: a test that writes
// to c:\tmp adds that directory. The root's listing has no "." and "..".
// Like DOS it keeps the archive attribute in each file, and a save that
// clears it (RecordArchived) clears it there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run/host/host.h"

class MemDos : public Host {
 public:
  MemDos();
  ~MemDos() override;

  // Building the tree. Paths are absolute ("\DATA\SUB") or relative to the
  // current directory; missing parent directories are made on the way.
  // A directory gets attribute 0x10 plus `attrib`.
  void AddDir(const std::string& path, uint8_t attrib = 0);
  void AddFile(const std::string& path, const std::string& content = "",
               uint8_t attrib = kAttrArchive, uint16_t date = 0x1e21 /* 01/01/95 */,
               int64_t size = -1 /* -1: the content's length */);
  // Makes ChangeDir into this directory fail with "Access denied".
  void DenyDir(const std::string& path);
  // Makes the next ChangeDir("..") from this directory fail, as it does
  // from a directory removed while the walk was inside it.
  void StrandDir(const std::string& path);
  // The content of a file, or null when there is none.
  const std::string* FileContent(const std::string& path) const;
  // Makes every write to files created from now on fail once a file holds
  // this many bytes (-1: never).
  void FailWritesAt(int64_t bytes) { failWritesAt_ = bytes; }

  std::map<std::string, std::string> env;
  CalendarDate today{1995, 3, 7};
  std::vector<std::string> commands;  // every command line asked to run
  // Decides the result of each command that is started; default: exit 0.
  std::function<CommandResult(const std::string&)> onCommand;
  std::ostringstream out;
  std::ostringstream err;
  size_t maxPath = 4095;                        // what MaxPath() answers
  int interrupted = 0;                          // what Interrupted() answers (a command may set it)
  LockResult lockResult = LockResult::kLocked;  // what LockRun answers
  std::vector<std::string> locks;               // every lock file asked for
  // What the walk told the DOS, in order: each subdirectory it said it
  // would enter (WillEnter) and each it entered (EnterDir), by absolute
  // path and with its depth below the cycle's start; and the depth of each
  // directory it climbed out of (LeftDir).
  struct WalkStep {
    size_t depth = 0;
    std::string path;
    bool operator==(const WalkStep&) const = default;
    // How a test failure shows one.
    friend void PrintTo(const WalkStep& step, std::ostream* os) {
      *os << step.depth << ' ' << step.path;
    }
  };
  std::vector<WalkStep> announced;
  std::vector<WalkStep> entered;
  std::vector<size_t> left;
  // Every file whose archive attribute a save cleared, by absolute path, in
  // order.
  std::vector<std::string> archiveCleared;

  // Host.
  char Separator() const override { return '\\'; }
  const char* LineEnd() const override { return "\r\n"; }
  const char* ProfileDir() const override { return "\\windows\\"; }
  std::string DefaultTemp() override { return "c:\\tmp"; }
  std::string CopyListsCommand(const std::string& base,
                               const std::string& destination) const override;
  std::string DeleteListsCommand(const std::string& base) const override;
  bool DoubleDashEndsOptions() const override { return false; }
  bool NamesIgnoreCase() const override { return true; }
  std::vector<std::string> ProfileCandidates(const std::string& besideProgram) override {
    return {besideProgram};
  }
  size_t MaxPath() const override { return maxPath; }
  std::string ProgramPath(const char* argv0) override { return argv0 ? argv0 : ""; }
  const char* GetEnv(const char* name) override;
  CalendarDate Today() override { return today; }
  std::ostream& Out() override { return out; }
  std::ostream& Err() override { return err; }
  int Interrupted() const override { return interrupted; }
  int LastError() const override { return lastError_; }
  std::string ErrorText(int error) const override;
  bool ChangeDir(const std::string& path) override;
  bool EnterDir(const DirEntry& entry, size_t depth) override;
  void LeftDir(size_t depth) override { left.push_back(depth); }
  bool CurrentDirId(DirId& id) override;
  bool MakeDirs(const std::string& path) override;
  std::string CurrentDir() override;
  bool ReadDir(DirListing& out) override;
  void WillEnter(size_t depth, const std::string& dirPath,
                 const std::vector<const DirEntry*>& subdirs, size_t pathLength,
                 std::shared_ptr<const EnterTest> below) override;
  std::unique_ptr<TextSource> OpenText(const std::string& path) override;
  std::unique_ptr<OutFile> CreateFile(const std::string& path) override;
  bool RemoveFile(const std::string& path) override;
  bool Exists(const std::string& path) const override;
  LockResult LockRun(const std::string& path) override;
  std::unique_ptr<ArchiveSpill> NewArchiveSpill(const std::string& startDir) override;
  // Clears the attribute of each file still of the size and date listed.
  void RecordArchived(const std::vector<std::string>& spills) override;
  CommandResult RunCommand(const std::string& command) override;

  // DOS error numbers used for LastError().
  enum { kFileNotFound = 2, kPathNotFound = 3, kAccessDenied = 5, kWriteFault = 29 };

  struct Node;

 private:
  friend class MemOutFile;
  // Follows `path` from the root or the current directory; null when a
  // component is missing or not a directory. `error` tells which DOS error
  // that is (path or file not found).
  Node* Find(const std::string& path, int* error = nullptr) const;
  Node* MakeDirNodes(const std::string& path);
  // The directory that would hold the last component of `path`, which is
  // left in `leaf`; null when that directory is missing.
  Node* ParentOf(const std::string& path, std::string& leaf) const;

  std::shared_ptr<Node> root_;
  Node* cwd_;
  int lastError_ = 0;
  int64_t failWritesAt_ = -1;
};

// The host layer on Windows: '\', CR LF, %LOCALAPPDATA%\durvo, \windows\,
// copy and del of the user's own list files, "%COMSPEC%" /s /c. Texts are
// UTF-8 inside and UTF-16 at every call of the system; the arguments come
// from the wide command line. Win32 errors become C error numbers, whose C
// runtime texts the messages show, as on every host.
//
// This class keeps the run's state (the walk's current directory, the
// environment read so far, the last error, the locks held) and joins the
// pieces of the Windows host: directories (run/host/win_dirs.h), the
// files it reads and makes (run/host/win_files.h), the user whose files
// they are (run/host/win_user.h), the two fixed commands
// (run/host/win_lists.h), commands and stops (run/host/win_process.h) and
// the standard streams (run/host/win_console.h), and the archive attribute
// cleared after a save (run/host/win_archive.h).
//
// The walk's current directory is an absolute path of the host's own
// (run/host/win_path.h); every path the run names is resolved against it
// and handed to the system in the \\?\ form, so that a tree may be deeper
// than 260 characters. The directory stays open while the walk is in it,
// so that it cannot be renamed or removed meanwhile. The process's own
// current directory is never changed: a command is started in the walk's
// (run/host/win_process.h).
//
// A stop (Interrupted()) is the process's own: every WinHost sees it, and
// making one forgets an earlier one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "run/host/host.h"
#include "run/host/win_dirs.h"
#include "run/host/win_process.h"
#include "run/host/win_user.h"

class WinStdStreams;
struct ListFiles;

class WinHost : public Host {
 public:
  // `facts`: what the system tells of a file's volume and owner (tests say
  // what a volume they cannot mount would).
  explicit WinHost(FileFacts facts = SystemFileFacts());
  ~WinHost() override;
  WinHost(const WinHost&) = delete;
  WinHost& operator=(const WinHost&) = delete;

  char Separator() const override { return '\\'; }
  const char* LineEnd() const override { return "\r\n"; }
  const char* ProfileDir() const override { return "\\windows\\"; }
  std::string DefaultTemp() override;
  std::string CopyListsCommand(const std::string& base,
                               const std::string& destination) const override;
  std::string DeleteListsCommand(const std::string& base) const override;
  bool DoubleDashEndsOptions() const override { return false; }
  bool NamesIgnoreCase() const override { return true; }
  bool LongHelpOptions() const override { return true; }
  bool SlashQuestionHelp() const override { return true; }
  // The only program on its console, which is its standard input: started
  // from the desktop, not from a command line.
  bool StartedAlone() override;
  void WaitForKey() override;
  // durvo.ini beside the program file.
  std::vector<std::string> ProfileCandidates(const std::string& besideProgram) override;
  // As GetFullPathNameW reads it (run/host/win_path.h).
  void SplitArgument(const std::string& argument, std::string& root, std::string& rest) override;
  std::vector<std::string> Arguments(int argc, char** argv) override;
  std::string ProgramPath(const char* argv0) override;
  const char* GetEnv(const char* name) override;
  CalendarDate Today() override;
  std::ostream& Out() override;
  std::ostream& Err() override;
  int OutError() const override;
  int Interrupted() const override { return stops_.Signal(); }
  // Ctrl+C and Ctrl+Break: 0xC000013A, as every Windows program ends then.
  int StopStatus() const override;
  int LastError() const override { return lastError_; }
  std::string ErrorText(int error) const override;
  bool ChangeDir(const std::string& path) override;
  bool EnterDir(const DirEntry& entry, size_t depth) override;
  bool CurrentDirId(DirId& id) override;
  bool MakeDirs(const std::string& path) override;
  std::string CurrentDir() override { return cwd_; }
  bool ReadDir(DirListing& out) override;
  std::unique_ptr<TextSource> OpenText(const std::string& path) override;
  // Only the plain files of the user's own, as the copy of the lists takes
  // them (run/host/win_lists.h).
  void RemoveOwnFiles(const std::string& dir,
                      const std::function<bool(std::string_view name)>& leftover) override;
  std::unique_ptr<OutFile> CreateFile(const std::string& path) override;
  bool RemoveFile(const std::string& path) override;
  bool Exists(const std::string& path) const override;
  LockResult LockRun(const std::string& path) override;
  std::unique_ptr<ArchiveSpill> NewArchiveSpill(const std::string& startDir) override;
  // Clears the file system's archive attribute of each file still as the
  // walk saw it.
  void RecordArchived(const std::vector<std::string>& spills) override;
  std::vector<HostNotice> TakeArchiveNotices() override;
  CommandResult RunCommand(const std::string& command) override;
  bool ProgressDue() override;
  void ShowProgress(std::string_view line) override;

  // For the files this host creates, which report their own failures.
  void KeepError(int error) { lastError_ = error; }

 private:
  // `path` resolved against the current directory, and the system's form
  // of that (UTF-16, \\?\ prefixed); false (with the error set) when
  // either cannot be formed.
  bool Resolve(const std::string& path, std::string& absolute, std::wstring& system) const;
  bool SystemPath(const std::string& path, std::wstring& out) const;
  // Makes the open directory `dir` (whose path is `absolute`) the current
  // one.
  void TakeCurrent(const WinDir& dir, const std::string& absolute);
  // The list files of `base` that are the user's own, by whole paths.
  ListFiles OwnListFiles(const std::string& base) const;
  // The program file's name, as messages begin with it.
  std::string ProgramName();

  ConsoleStops stops_;  // first made, last given up
  mutable int lastError_ = 0;
  std::unique_ptr<WinStdStreams> streams_;
  WinUser user_;
  WinDirReader reader_;
  std::string cwd_;
  WinDir cwdDir_;  // the current directory, open while the walk is in it
  std::map<std::string, std::unique_ptr<std::string>> env_;
  std::vector<void*> lockHandles_;     // held to the end of the run
  mutable std::string deleteCommand_;  // the last final deletion handed out
  std::string toldDir_;                // where commands could not start, said once
  std::vector<HostNotice> archiveNotices_;
};

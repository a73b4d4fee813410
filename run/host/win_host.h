// The host layer on Windows: '\', CR LF, %LOCALAPPDATA%\durvo, \windows\,
// copy and del of the user's own list files, "%COMSPEC%" /s /c. Texts are
// UTF-8 inside and UTF-16 at every call of the system; the arguments come
// from the wide command line.
//
// The host keeps the walk's current directory as an absolute path of its
// own (run/host/win_path.h) and resolves every path against it, handing the
// system the \\?\ form, so that a tree may be deeper than 260 characters.
// The current directory stays open while the walk is in it, so that it
// cannot be renamed or removed meanwhile; a step into a subdirectory opens
// the entry itself, not what a link leads to, and checks its volume serial
// number and file index against the listing.
//
// Directory entries carry the attribute bits the file system keeps, masked
// to 0x37, with links and the other reparse points that stand for something
// else counted as system, so that they are never entered or saved; a name
// with no UTF-8 form is listed with the error EILSEQ. Win32 errors become C
// error numbers, whose C runtime texts the messages show, as on every host.
// Ctrl+C, Ctrl+Break and the closing of the console only ask the run to stop
// (Interrupted()); a running command, in a process group of its own, gets
// Ctrl+Break from this program then (once the run has taken note of the
// stop), or the closing from the console.
// Only one WinHost may exist at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "run/host/host.h"

class WinStdStreams;

// Whether a reparse point with this tag is a link or a special file of
// another system (junction or mount point, symbolic link, the Linux
// subsystem's links, FIFOs, devices and sockets, app execution aliases, NFS
// links) rather than a file with data of its own (cloud placeholders,
// deduplicated or compressed files). Tag 0 is no tag at all, as Wine reports
// its symbolic links: counted as a link.
bool IsLinkReparseTag(uint32_t tag);

// The local date and time of a file time (100 ns units since 1601, UTC),
// packed as DOS keeps them, by the time zone rules of that date; before
// 1980 it is 1 January 1980 00:00, after 2107 it is 31 December 2107
// 23:59:58.
void PackFileTime(uint64_t fileTime, uint16_t& date, uint16_t& time);

// The list files the two fixed commands take for a base path (directory
// and base name): those of the user's own numbered as the run numbers its
// lists, and the others its wildcard base*.txt matches.
struct ListFiles {
  std::string dir;
  std::string leaf;
  std::vector<long> numbers;
  std::vector<std::string> others;
};

class WinHost : public Host {
 public:
  WinHost();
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
  // durvo.ini beside the program file.
  std::vector<std::string> ProfileCandidates(const std::string& besideProgram) override;
  std::vector<std::string> Arguments(int argc, char** argv) override;
  std::string ProgramPath(const char* argv0) override;
  const char* GetEnv(const char* name) override;
  CalendarDate Today() override;
  std::ostream& Out() override;
  std::ostream& Err() override;
  int OutError() const override;
  int Interrupted() const override;
  int LastError() const override { return lastError_; }
  std::string ErrorText(int error) const override;
  bool ChangeDir(const std::string& path) override;
  bool EnterDir(const DirEntry& entry, size_t depth) override;
  bool CurrentDirId(DirId& id) override;
  bool MakeDirs(const std::string& path) override;
  std::string CurrentDir() override { return cwd_; }
  bool ReadDir(DirListing& out) override;
  std::unique_ptr<TextSource> OpenText(const std::string& path) override;
  std::unique_ptr<OutFile> CreateFile(const std::string& path) override;
  bool RemoveFile(const std::string& path) override;
  bool Exists(const std::string& path) const override;
  LockResult LockRun(const std::string& path) override;
  CommandResult RunCommand(const std::string& command) override;
  bool ProgressDue() override;
  void ShowProgress(std::string_view line) override;

  // For the files this host creates, which report their own failures.
  void SetError(int error) { lastError_ = error; }

 private:
  // The UTF-16 \\?\ form of `path` resolved against the current directory;
  // false (with the error set) when it cannot be formed.
  bool SystemPath(const std::string& path, std::wstring& out) const;
  // Makes the open directory `handle` (whose path is `absolute`) the
  // current one; closes it and fails when it is no directory.
  bool TakeCurrent(void* handle, const std::string& absolute);
  // Clears the way for a new file: an old regular file of this user's is
  // deleted; anything else under the name is refused and left as it is.
  bool ClearOldFile(const std::wstring& path);
  // Whether the file open as `handle` is a plain file of the user running
  // the program, with no second name.
  bool PlainFileOfUser(void* handle) const;
  // The list files of `base` that are the user's own.
  ListFiles OwnListFiles(const std::string& base) const;
  // The security of what this host makes: only the user has access, and
  // what is made inside a directory of it inherits that.
  void* PrivateSecurity();
  // The application that runs commands: COMSPEC when it names one, else
  // the system's cmd.exe.
  bool Interpreter(std::wstring& out);

  mutable int lastError_ = 0;
  std::unique_ptr<WinStdStreams> streams_;
  std::string cwd_;
  void* cwdHandle_ = nullptr;  // the current directory, open while the walk is in it
  DirId cwdId_;
  std::vector<unsigned char> userSid_;
  std::vector<unsigned char> ownerSid_;
  std::vector<unsigned char> privateAcl_;
  std::vector<unsigned char> privateSecurity_;  // a descriptor whose DACL is privateAcl_
  std::map<std::string, std::unique_ptr<std::string>> env_;
  std::vector<unsigned char> dirBuffer_;
  std::vector<void*> lockHandles_;  // held to the end of the run
  uint64_t cachedStamp_ = ~uint64_t{0};
  uint16_t cachedDate_ = 0;
  uint16_t cachedTime_ = 0;
};

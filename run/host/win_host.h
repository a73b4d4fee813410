// The host layer on Windows: '\', CR LF, %LOCALAPPDATA%\durvo, \windows\,
// copy and del, "%COMSPEC%" /s /c. Texts are UTF-8 inside and UTF-16 at
// every call of the system. The host keeps the walk's current directory as
// an absolute path of its own (run/host/win_path.h) and resolves every path
// against it, handing the system the \\?\ form, so a tree may be deeper than
// 260 characters; the directory stays open while the walk is in it, which
// keeps it, and every directory above it, from being renamed or removed
// under the walk. Directory entries carry the attribute bits the file system
// keeps, masked to 0x37, with links and the other reparse points that stand
// for something else counted as system, so that they are never entered or
// saved. Win32 errors become C error numbers, whose C runtime texts the
// messages show, as on every host.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "run/host/host.h"

class StdStreamBuf;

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

class WinHost : public Host {
 public:
  WinHost();
  ~WinHost() override;
  WinHost(const WinHost&) = delete;
  WinHost& operator=(const WinHost&) = delete;

  char Separator() const override { return '\\'; }
  const char* LineEnd() const override { return "\r\n"; }
  const char* DefaultTemp() const override;
  const char* ProfileDir() const override { return "\\windows\\"; }
  const char* CopyWord() const override { return "copy"; }
  const char* DeleteCommand() const override { return "del %lists%"; }
  bool DoubleDashEndsOptions() const override { return false; }
  std::vector<std::string> Arguments(int argc, char** argv) override;
  std::string ProgramPath(const char* argv0) override;
  const char* GetEnv(const char* name) override;
  CalendarDate Today() override;
  std::ostream& Out() override { return out_; }
  std::ostream& Err() override { return err_; }
  int LastError() const override { return lastError_; }
  std::string ErrorText(int error) const override;
  bool ChangeDir(const std::string& path) override;
  std::string CurrentDir() override { return cwd_; }
  bool ReadDir(DirListing& out) override;
  bool ReadFile(const std::string& path, std::string& content) override;
  std::unique_ptr<OutFile> CreateFile(const std::string& path) override;
  bool RemoveFile(const std::string& path) override;
  CommandResult RunCommand(const std::string& command) override;

  // For the files this host creates, which report their own failures.
  void SetError(int error) { lastError_ = error; }
  // Sets the last error from the calling thread's Win32 error.
  void SetErrorFromSystem();

 private:
  // The UTF-16 \\?\ form of `path` resolved against the current
  // directory; false (with the error set) when it cannot be formed.
  bool SystemPath(const std::string& path, std::wstring& out);
  // Opens the directory `absolute` as the current one, replacing the
  // handle held so far.
  bool OpenCurrent(const std::string& absolute);
  // Clears the way for a new file: an old regular file of this user's is
  // deleted; anything else under the name is refused and left as it is.
  bool ClearOldFile(const std::wstring& path);
  // Whether the file open as `handle` belongs to the user running the
  // program.
  bool OwnedByUser(void* handle) const;
  // The security of the files this host makes: only the user has access.
  void* PrivateSecurity();
  // The application that runs commands: COMSPEC when it names one, else
  // the system's cmd.exe.
  bool Interpreter(std::wstring& out);

  int lastError_ = 0;
  std::string cwd_;
  void* cwdHandle_ = nullptr;  // the current directory, open while the walk is in it
  uint32_t cwdVolume_ = 0;
  std::vector<unsigned char> userSid_;
  std::vector<unsigned char> ownerSid_;
  std::vector<unsigned char> privateAcl_;
  std::vector<unsigned char> privateSecurity_;  // a descriptor whose DACL is privateAcl_
  mutable std::string defaultTemp_;
  mutable bool defaultTempKnown_ = false;
  std::map<std::string, std::unique_ptr<std::string>> env_;
  std::vector<unsigned char> dirBuffer_;
  uint64_t cachedStamp_ = ~uint64_t{0};
  uint16_t cachedDate_ = 0;
  uint16_t cachedTime_ = 0;
  std::unique_ptr<StdStreamBuf> outBuf_;
  std::unique_ptr<StdStreamBuf> errBuf_;
  std::ostream out_;
  std::ostream err_;
};

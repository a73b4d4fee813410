// The host layer on Linux and other POSIX systems: '/', LF, /tmp, /etc/,
// cp and rm -f, $COMSPEC or /bin/sh -c. Directory entries map permissions,
// the leading dot, the file type and the user.DOSATTRIB extended attribute
// (text and Samba binary forms) onto DOS attribute bits; dates are the local
// calendar date of the modification time, clamped to 1980-2107.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/host/host.h"

// The DOS attribute value stored in a user.DOSATTRIB value, or nothing when
// the value is in neither of its forms. The text form is "0x" and one or more
// hex digits (at most 32 bits), optionally followed by a NUL; a NUL-terminated
// text followed by more bytes is Samba's binary form of versions 1 to 3 and
// its text alone decides. An empty text starts versions 4 and 5: version at
// offset 2, valid flags at 8 (bit 0x1 for the attribute), attribute at 12,
// all little-endian.
std::optional<uint32_t> DecodeDosAttrib(std::string_view value);

struct DateCache;
class DirPrefetcher;

class PosixHost : public Host {
 public:
  PosixHost();
  ~PosixHost() override;
  char Separator() const override { return '/'; }
  const char* LineEnd() const override { return "\n"; }
  const char* DefaultTemp() const override { return "/tmp"; }
  const char* ProfileDir() const override { return "/etc/"; }
  const char* CopyWord() const override { return "cp"; }
  const char* DeleteCommand() const override { return "rm -f %lists%"; }
  bool DoubleDashEndsOptions() const override { return true; }
  // The user's profile ($XDG_CONFIG_HOME/durvo/durvo.ini, by default in
  // ~/.config), the one beside the program, the one in the configuration
  // directory of the install (fixed when the program is built).
  std::vector<std::string> ProfileCandidates(const std::string& besideProgram) override;
  std::string ProgramPath(const char* argv0) override;
  const char* GetEnv(const char* name) override;
  CalendarDate Today() override;
  std::ostream& Out() override;
  std::ostream& Err() override;
  int LastError() const override { return lastError_; }
  std::string ErrorText(int error) const override;
  bool ChangeDir(const std::string& path) override;
  std::string CurrentDir() override;
  bool ReadDir(DirListing& out) override;
  bool FileExists(const std::string& path) override;
  bool ReadFile(const std::string& path, std::string& content) override;
  std::unique_ptr<OutFile> CreateFile(const std::string& path) override;
  bool RemoveFile(const std::string& path) override;
  CommandResult RunCommand(const std::string& command) override;

  // For the files this host creates, which report their own failures.
  void SetLastError(int error) { lastError_ = error; }

 private:
  // Ends the reading ahead (joining its threads); it starts again with the
  // next directory read.
  void StopPrefetch();

  int lastError_ = 0;
  std::string cwd_;  // the current directory's path by name; empty: unknown
  std::unique_ptr<DateCache> dateCache_;
  std::unique_ptr<DirPrefetcher> prefetch_;
  std::vector<std::string> aheadScratch_;
};

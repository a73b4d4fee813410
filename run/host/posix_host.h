// The host layer on Linux and other POSIX systems: '/', LF, /etc/, a Temp
// directory private to the user, cp and rm -f with the list base quoted,
// $COMSPEC or /bin/sh -c. This class holds the pieces together: directory
// entries (run/host/posix_entries.h), opens (posix_open.h), standard streams
// and files (posix_streams.h), commands and signals (posix_process.h), who
// else may change a file (posix_trust.h) and the reading ahead
// (posix_readahead.h); it keeps the walk's way down open and the errors of
// its operations.
//
// The walk's way down stays open, one directory per level, so that it
// climbs back by descriptor to the very directory it came from. With more
// than one CPU to run on, the directories the walk announces (WillEnter)
// are read ahead on worker threads: one less than the CPUs the process may
// run on, no more than the read-ahead policy's maxWorkers, and no more than
// the descriptors to spare allow. A listing read ahead is used only while
// the directory's device, inode, modification and change time are those
// the step into it finds. An open of the walk's own that fails for want of
// descriptors ends the reading ahead and the holding of the way for the
// rest of the run, and is tried again.
//
// The host also guards the run: closed standard descriptors are opened on
// /dev/null before anything else takes their numbers, SIGPIPE is ignored
// (a closed pipe is a write error, reported), and SIGINT, SIGTERM and SIGHUP
// only ask the run to stop (Interrupted()), reaching a running command too.
// Only one PosixHost may exist at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/host/dir_prefetch.h"
#include "run/host/host.h"
#include "run/host/posix_entries.h"
#include "run/host/posix_open.h"
#include "run/host/posix_readahead.h"
#include "run/host/posix_record.h"

class StdStreams;

class PosixHost : public Host {
 public:
  PosixHost();
  ~PosixHost() override;
  char Separator() const override { return '/'; }
  const char* LineEnd() const override { return "\n"; }
  const char* ProfileDir() const override { return "/etc/"; }
  std::string DefaultTemp() override;
  std::string CopyListsCommand(const std::string& base,
                               const std::string& destination) const override;
  std::string DeleteListsCommand(const std::string& base) const override;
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
  int OutError() const override;
  int Interrupted() const override;
  int LastError() const override { return lastError_; }
  std::string ErrorText(int error) const override;
  bool ChangeDir(const std::string& path) override;
  bool EnterDir(const DirEntry& entry, size_t depth) override;
  void LeftDir(size_t depth) override;
  bool CurrentDirId(DirId& id) override;
  bool MakeDirs(const std::string& path) override;
  std::string CurrentDir() override;
  bool ReadDir(DirListing& out) override;
  void WillEnter(size_t depth, const std::string& dirPath,
                 const std::vector<const DirEntry*>& subdirs, size_t pathLength,
                 std::shared_ptr<const EnterTest> below) override;
  std::unique_ptr<TextSource> OpenText(const std::string& path) override;
  bool OthersMayWrite(const std::string& path) override;
  bool OthersMayChangeDir(const std::string& path) override;
  void RemoveOwnFiles(const std::string& dir,
                      const std::function<bool(std::string_view name)>& leftover) override;
  std::unique_ptr<OutFile> CreateFile(const std::string& path) override;
  bool RemoveFile(const std::string& path) override;
  bool Exists(const std::string& path) const override;
  bool HasEntry(const std::string& path) const override;
  LockResult LockRun(const std::string& path) override;
  // $XDG_STATE_HOME/durvo/archive.rec, by default in ~/.local/state.
  std::string DefaultArchiveRecord() override;
  void UseArchiveRecord(const std::string& path) override;
  std::unique_ptr<ArchiveSpill> NewArchiveSpill(const std::string& startDir) override;
  void RecordArchived(const std::vector<std::string>& spills) override;
  std::vector<HostNotice> TakeArchiveNotices() override;
  CommandResult RunCommand(const std::string& command) override;
  bool ProgressDue() override;
  void ShowProgress(std::string_view line) override;

  // For the files this host creates, which report their own failures.
  void KeepError(int error) { lastError_ = error; }

 private:
  // Closes every directory of the way down.
  void ReleaseWay();
  // The archive record's key of the current directory; false when its
  // path is not known.
  bool CurrentKey(uint64_t& key);
  // Opens the current directory as the first of the way down; nothing when
  // that fails.
  void HoldCurrent();
  // After an open of the walk's own failed with `error`: true when that was
  // for want of descriptors and the read-ahead was running or directories
  // were held open. Both end for the rest of the run, with every descriptor
  // they took, so that the open is worth trying again.
  bool FreeDescriptors(int error);

  int lastError_ = 0;
  std::unique_ptr<StdStreams> streams_;
  // The directories from the one the descent began in down to the current
  // one, each open and with its identity, so that the way back up is by
  // descriptor to the very directory the walk came from, with no lookup of
  // "..". When not empty, the process's current directory is the last one.
  // Empty: the walk climbs by name.
  struct Held {
    int fd;
    DirId id;
  };
  std::vector<Held> way_;
  // Descriptors ran short: no directory is held open again; only the one
  // just entered, until it is read.
  bool holdFailed_ = false;
  // The last of way_ was just entered and is not yet read; its status at
  // the step, and its depth below the cycle's start.
  bool enteredUnread_ = false;
  DirStamp entered_;
  size_t enteredDepth_ = 0;
  // The record's keys of the directories from the one whose path was last
  // asked down to the current one, while the record is in use: a step in
  // adds one, a step back by descriptor takes one off, anything else
  // forgets them.
  std::vector<uint64_t> keys_;
  bool keysKnown_ = false;
  PosixRecord record_;
  DescriptorFreer freeDescriptors_;  // FreeDescriptors, for the opens that may ask it
  DateCache dateCache_;
  PosixReadAhead readAhead_;
  std::vector<int> lockFds_;  // held to the end of the run, and by every command
};

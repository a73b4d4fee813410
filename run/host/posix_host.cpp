// The POSIX host: the class that holds the POSIX pieces together, the
// conventions, the walk's directories and held way, and the files in Temp.
#include "run/host/posix_host.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "run/host/posix_open.h"
#include "run/host/posix_process.h"
#include "run/host/posix_streams.h"
#include "run/host/posix_trust.h"

// The configuration directory of the install, from the build.
#ifndef DURVO_SYSCONFDIR
#define DURVO_SYSCONFDIR "/etc"
#endif

namespace {

// The home directory: $HOME, else the password database's.
std::string HomeDir() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return std::string();
}

// The user's own directory of a kind, without trailing slashes (empty for
// the root, so that names can be put after a slash): $variable when it is
// an absolute path (empty or relative counts as unset), else `underHome` in
// the home directory; nothing when there is no home either.
std::optional<std::string> UserDirectory(const char* variable, const char* underHome) {
  const char* set = getenv(variable);
  std::string dir;
  if (set != nullptr && set[0] == '/') {
    dir = set;
  } else {
    dir = HomeDir();
    if (dir.empty()) return std::nullopt;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    dir = dir + "/" + underHome;
  }
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir;
}

// A directory path without trailing slashes ("/" stays).
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

PosixHost::PosixHost() : freeDescriptors_([this](int error) { return FreeDescriptors(error); }) {
  // A closed standard descriptor would be taken by the first file opened,
  // and console lines would land in a report.
  OpenClosedStandardDescriptors();
  streams_ = std::make_unique<StdStreams>();
  GuardSignals();
}

PosixHost::~PosixHost() {
  ReleaseWay();
  readAhead_.Stop();
  streams_.reset();
  for (int fd : lockFds_) close(fd);
}

void PosixHost::ReleaseWay() {
  for (const Held& held : way_) close(held.fd);
  way_.clear();
  enteredUnread_ = false;
}

void PosixHost::HoldCurrent() {
  struct stat st;
  int error = 0;
  const int fd = OpenWithStatus(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, st, error);
  if (fd < 0) {
    if (error == EMFILE || error == ENFILE) holdFailed_ = true;
    return;
  }
  way_.push_back(Held{fd, IdOf(st)});
}

bool PosixHost::FreeDescriptors(int error) {
  if (error != EMFILE && error != ENFILE) return false;
  // Workers with tables of their own take no number from the walk's, but
  // they count against the system's (ENFILE), and where a table of their
  // own was refused they share this one.
  bool freed = readAhead_.TurnOff();
  if (!holdFailed_) {
    // The way up is found by name from now on, as deep as the tree goes.
    holdFailed_ = true;
    freed = freed || !way_.empty();
    ReleaseWay();
  }
  return freed;
}

int PosixHost::Interrupted() const {
  return StopSignal();
}

bool PosixHost::ReadDir(DirListing& out) {
  // Right after a step the directory is open already, and its status from
  // the step is what a listing read ahead must still match.
  int fd = enteredUnread_ ? way_.back().fd : -1;
  enteredUnread_ = false;
  // Held on the way down only while descriptors last.
  auto done = [this] {
    if (holdFailed_) ReleaseWay();
  };
  DirStamp stamp = entered_;
  if (fd >= 0 && enteredDepth_ > 0 && readAhead_.Take(enteredDepth_ - 1, stamp, out)) {
    done();
    return true;
  }
  const bool own = fd < 0;
  if (own) {
    struct stat self;
    fd = OpenWithStatus(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, self, lastError_,
                        freeDescriptors_);
    if (fd < 0) return false;
    stamp = StampOf(self);
  }
  int error = 0;
  const bool ok = ReadEntries(fd, ".", stamp.id.device, out, error, dateCache_);
  if (own) close(fd);
  done();
  if (!ok) {
    lastError_ = error;
    return false;
  }
  uint64_t key = 0;
  if (record_.Active() && CurrentKey(key)) record_.Apply(key, out);
  return true;
}

bool PosixHost::CurrentKey(uint64_t& key) {
  if (!keysKnown_) {
    const std::string path = CurrentDir();
    if (path.empty() || path[0] != '/') return false;
    keys_.assign(1, DirKeyOf(path));
    keysKnown_ = true;
  }
  key = keys_.back();
  return true;
}

void PosixHost::WillEnter(size_t depth, const std::string& dirPath,
                          const std::vector<const DirEntry*>& subdirs, size_t pathLength,
                          std::shared_ptr<const EnterTest> below) {
  readAhead_.Ahead(depth, dirPath, subdirs, pathLength, std::move(below));
}

void PosixHost::LeftDir(size_t depth) {
  readAhead_.Left(depth);
}

std::string PosixHost::ProgramPath(const char* argv0) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) break;
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
  return argv0 != nullptr ? argv0 : "";
}

const char* PosixHost::GetEnv(const char* name) {
  return getenv(name);
}

std::vector<std::string> PosixHost::ProfileCandidates(const std::string& besideProgram) {
  std::vector<std::string> paths;
  if (auto config = UserDirectory("XDG_CONFIG_HOME", ".config")) {
    paths.push_back(*config + "/durvo/durvo.ini");
  }
  paths.push_back(besideProgram);
  paths.push_back(Trimmed(DURVO_SYSCONFDIR) + "/durvo.ini");
  return paths;
}

CalendarDate PosixHost::Today() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return CalendarDate{};
  return CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::ostream& PosixHost::Out() {
  return streams_->Out();
}

std::ostream& PosixHost::Err() {
  return streams_->Err();
}

int PosixHost::OutError() const {
  return streams_->OutError();
}

bool PosixHost::ProgressDue() {
  return streams_->ProgressDue();
}

void PosixHost::ShowProgress(std::string_view line) {
  streams_->ShowProgress(line);
}

std::string PosixHost::ErrorText(int error) const {
  if (error == kErrorNotRegularFile) return kNotRegularFileText;
  return strerror(error);
}

std::string PosixHost::DefaultTemp() {
  // The user's own cache directory: /tmp is shared by every user, and fixed
  // names there can be taken over or read by another.
  const auto cache = UserDirectory("XDG_CACHE_HOME", ".cache");
  return cache ? *cache + "/durvo" : std::string();
}

std::string PosixHost::CopyListsCommand(const std::string& base,
                                        const std::string& destination) const {
  return CopyOwnListsCommand(base, destination);
}

std::string PosixHost::DeleteListsCommand(const std::string& base) const {
  return DeleteOwnListsCommand(base);
}

bool PosixHost::ChangeDir(const std::string& path) {
  enteredUnread_ = false;
  if (path == ".." && way_.size() >= 2 && fchdir(way_[way_.size() - 2].fd) == 0) {
    close(way_.back().fd);
    way_.pop_back();
    if (keys_.size() >= 2) {
      keys_.pop_back();
    } else {
      keysKnown_ = false;
    }
    return true;
  }
  // Anywhere else, or a parent that can no longer be entered: by name.
  keysKnown_ = false;
  ReleaseWay();
  if (chdir(path.c_str()) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

bool PosixHost::EnterDir(const DirEntry& entry, size_t depth) {
  enteredUnread_ = false;
  if (holdFailed_) {
    ReleaseWay();
  } else if (way_.empty()) {
    HoldCurrent();
  }
  // Opened without following a link, checked, then entered by descriptor:
  // a directory swapped for a link (or for another directory) after the
  // search listed it cannot lead the walk out of the tree. The descriptor
  // stays open for the directory's own read, which follows at once, and
  // then for the way back.
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  struct stat st;
  const int fd =
      OpenWithStatus(AT_FDCWD, entry.name.data(), flags, st, lastError_, freeDescriptors_);
  if (fd < 0) return false;
  if (IdOf(st) != entry.id) {
    lastError_ = ENOENT;
    close(fd);
    return false;
  }
  if (fchdir(fd) != 0) {
    lastError_ = errno;
    close(fd);
    return false;
  }
  way_.push_back(Held{fd, entry.id});
  if (keysKnown_ && record_.Active()) {
    keys_.push_back(ChildKey(keys_.back(), NameKey(entry.name)));
  } else {
    keysKnown_ = false;
  }
  enteredUnread_ = true;
  entered_ = StampOf(st);
  enteredDepth_ = depth;
  return true;
}

bool PosixHost::CurrentDirId(DirId& id) {
  // A directory held open is where the process is, whatever its name now.
  if (!way_.empty()) {
    id = way_.back().id;
    return true;
  }
  struct stat st;
  if (stat(".", &st) != 0) {
    lastError_ = errno;
    return false;
  }
  id = IdOf(st);
  return true;
}

bool PosixHost::MakeDirs(const std::string& path) {
  if (MakePrivateDirs(path)) return true;
  lastError_ = errno;
  return false;
}

std::string PosixHost::CurrentDir() {
  std::vector<char> buffer(512);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE) {
      lastError_ = errno;
      return std::string();
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::unique_ptr<TextSource> PosixHost::OpenText(const std::string& path) {
  return OpenTextFile(path, lastError_, freeDescriptors_);
}

bool PosixHost::OthersMayWrite(const std::string& path) {
  return OthersMayWriteFile(path);
}

bool PosixHost::OthersMayChangeDir(const std::string& path) {
  return OthersMayChangeDirectory(path);
}

void PosixHost::RemoveOwnFiles(const std::string& dir,
                               const std::function<bool(std::string_view name)>& leftover) {
  RemoveOwnPlainFiles(dir, leftover);
}

std::unique_ptr<OutFile> PosixHost::CreateFile(const std::string& path) {
  return CreateOutFile(path, lastError_, freeDescriptors_, [this](int error) { KeepError(error); });
}

bool PosixHost::RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

bool PosixHost::Exists(const std::string& path) const {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool PosixHost::HasEntry(const std::string& path) const {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

LockResult PosixHost::LockRun(const std::string& path) {
  switch (TakeLock(path, lockFds_, lastError_)) {
    case LockTaken::kLocked:
      return LockResult::kLocked;
    case LockTaken::kInUse:
      return LockResult::kInUse;
    case LockTaken::kRefused:
      break;
  }
  return LockResult::kRefused;
}

std::string PosixHost::DefaultArchiveRecord() {
  // The user's own state directory, as the Temp default is the cache one.
  const auto state = UserDirectory("XDG_STATE_HOME", ".local/state");
  return state ? *state + "/durvo/archive.rec" : std::string();
}

void PosixHost::UseArchiveRecord(const std::string& path) {
  // The read-ahead's workers read the record too.
  readAhead_.Stop();
  keysKnown_ = false;
  // A relative path is taken from where the run started, once.
  std::string absolute = path;
  if (!absolute.empty() && absolute[0] != '/') {
    const std::string here = CurrentDir();
    absolute = here.empty() ? std::string() : (here == "/" ? "/" : here + "/") + path;
  }
  record_.Use(absolute, !path.empty() && path == DefaultArchiveRecord());
  readAhead_.UseRecord(&record_);
}

std::unique_ptr<ArchiveSpill> PosixHost::NewArchiveSpill(const std::string& startDir) {
  return std::make_unique<PosixSpill>(startDir);
}

void PosixHost::RecordArchived(const std::vector<std::string>& spills) {
  readAhead_.Stop();
  keysKnown_ = false;
  record_.Record(spills);
}

std::vector<HostNotice> PosixHost::TakeArchiveNotices() {
  return record_.TakeNotices();
}

CommandResult PosixHost::RunCommand(const std::string& command) {
  // The command may change the tree, and fork must not copy a process whose
  // other threads hold the C library's locks. The directory it runs in is
  // found out again after it.
  ReleaseWay();
  readAhead_.Stop();
  streams_->Out().flush();
  streams_->Err().flush();
  return RunInterpreter(command, lastError_);
}

std::unique_ptr<Host> NewSystemHost() {
  return std::make_unique<PosixHost>();
}

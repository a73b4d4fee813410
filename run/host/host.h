// The host layer: every operating-system service the program uses, and the
// conventions of the host it runs on (separator, line end, default Temp
// directory, copy and delete commands). Nothing outside this layer calls the
// operating system or tests for the platform; it asks the current Host.
//
// The program gets the host of the platform it was built for from
// NewSystemHost(); the build picks the one file that defines it. Tests have
// one more host, the in-memory DOS (run/host/memdos.h), which is built only
// into the test and fuzz programs. This layer includes nothing else of the
// program. Failed operations return false (or null) and leave the reason in
// LastError(), whose text ErrorText() gives; they never throw. The entries
// a directory search reports, and the listing that holds them, come with it
// (run/host/dir_listing.h).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/host/dir_listing.h"

// '/' and '\\' both end a component of a path that is taken apart, on every
// host: a directory argument, a path in the in-memory DOS.
constexpr bool IsPathSeparator(char c) {
  return c == '/' || c == '\\';
}

// The walk's own test of which subdirectories it enters, for directories it
// has not reached yet: it holds for a directory that has no rules of its
// own, and for each such directory below it. A host may ask it on threads
// of its own, at once; it must read only what does not change.
class EnterTest {
 public:
  virtual ~EnterTest() = default;
  // Whether a directory with these entries has rules of its own, which the
  // test does not know.
  virtual bool OwnRules(const DirListing& entries) const = 0;
  // Whether the walk enters `entry` of a directory whose path from the
  // walk's start (with its separator) is `pathLength` long.
  virtual bool Enters(const DirEntry& entry, size_t pathLength) const = 0;
};

struct CalendarDate {
  int year = 1980;
  int month = 1;
  int day = 1;
};

// What became of one command handed to the command interpreter.
struct CommandResult {
  bool started = false;  // false: the interpreter could not be started
  bool signaled = false;
  int status = 0;  // exit status, or the signal number when signaled
};

// The error number of a name that leads to something other than a regular
// file where one is to be read: a FIFO, a device, a socket, or a link the
// host does not follow. No system error number says so; ErrorText gives
// "Not a regular file".
inline constexpr int kErrorNotRegularFile = -2;
inline constexpr const char* kNotRegularFileText = "Not a regular file";

// A text file being read, in pieces as one read of a DOS text file gives
// them (run/host/text_pieces.h). Read fills up to `size` bytes and answers
// how many; 0 at the end of the file, and when the reading ended early
// (which leaves the rest of the file unread, as DOS text mode ends at an
// error too). Error() then tells why: a read error, EFBIG once more than
// Host::kMaxTextFile bytes came, whatever size the file claimed, or EINTR
// when a stop signal gave the read up; 0 at the true end.
class TextSource {
 public:
  virtual ~TextSource() = default;
  virtual size_t Read(char* buffer, size_t size) = 0;
  virtual int Error() const { return 0; }
};

// What the files of one list need for their archive attribute to be
// cleared once the list is saved, written by the save engine into a file
// beside the list (a spill) as the walk lists them, so that memory does
// not grow with the selection. Each spill file has one, made by the host.
class ArchiveSpill {
 public:
  virtual ~ArchiveSpill() = default;
  // Appends to `out` what clearing the attribute of `entry` takes, for a
  // file of the directory `dirPath` (its path from the cycle's start, with
  // its separator; empty for the start itself).
  virtual void Append(std::string_view dirPath, const DirEntry& entry, std::string& out) = 0;
};

// A message of the host's own for the user: "<program name>: subject:
// what". Something was left out when the run says it.
struct HostNotice {
  std::string subject;
  std::string what;
};

// Whether a run took the lock of its Temp directory.
enum class LockResult {
  kLocked,   // held until the host is destroyed
  kInUse,    // another run holds it
  kRefused,  // the lock file cannot be made or is not a plain file of ours
};

// A text file being written. Line ends are the caller's (Host::LineEnd()).
// Writes may be buffered; a failure shows in the result of the Write that
// hit it, of Flush, or of Close, with the reason in the host's LastError().
class OutFile {
 public:
  virtual ~OutFile() = default;
  virtual bool Write(std::string_view text) = 0;
  // Bytes written so far (buffered ones included): the file's size.
  virtual int64_t Tell() const = 0;
  // Hands what is buffered to the system, so that a failure shows now.
  virtual bool Flush() = 0;
  virtual bool Close() = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // Conventions.
  virtual char Separator() const = 0;          // '\\' on DOS, '/' on POSIX
  virtual const char* LineEnd() const = 0;     // "\r\n" on DOS, "\n" on POSIX
  virtual const char* ProfileDir() const = 0;  // "\\windows\\" on DOS, "/etc/" on POSIX
  // The Temp directory when the style names none: "c:\\tmp" on DOS, a
  // directory private to the user elsewhere.
  virtual std::string DefaultTemp() = 0;
  // The two fixed commands of a cycle for the list files' base path `base`
  // (the Temp directory, its separator and the base name): the copy of the
  // list files (base*.txt) to `destination`, and their final deletion. The
  // base path is quoted where the interpreter would otherwise split or
  // expand it; where users share a directory, only the user's own files
  // are taken.
  virtual std::string CopyListsCommand(const std::string& base,
                                       const std::string& destination) const = 0;
  virtual std::string DeleteListsCommand(const std::string& base) const = 0;
  // True where an argument that is exactly "--" ends the options.
  virtual bool DoubleDashEndsOptions() const = 0;
  // True where "--help" and "--version" stand where an option may stand:
  // wherever "--" ends the options, and on hosts whose own commands take
  // them though "--" is a directory name there.
  virtual bool LongHelpOptions() const { return DoubleDashEndsOptions(); }
  // True where "/?" asks for the help, as the system's own commands take it.
  virtual bool SlashQuestionHelp() const { return false; }
  // True when the run has a console of its own that closes when it ends,
  // as one started from the desktop has: with no argument it shows the help
  // and waits for a key (WaitForKey) rather than saving the directory it
  // happens to start in.
  virtual bool StartedAlone() { return false; }
  virtual void WaitForKey() {}
  // Where the profile is looked for when DURVO is not set, in order, given
  // the path beside the program file: the first of them that exists is the
  // profile, and the path beside the program when none does. On DOS that
  // path alone.
  virtual std::vector<std::string> ProfileCandidates(const std::string& besideProgram) = 0;
  // A directory argument as this host's paths read it, before the walk's
  // descent takes it apart: `root` (empty: none) is the directory the
  // descent steps into first, in one step, where the argument begins with a
  // root that the split into components would cut up or misread (a share,
  // a "\\?\" prefix, a drive's own current directory); `rest` is what the
  // descent then splits. The default takes the argument as it is.
  virtual void SplitArgument(const std::string& argument, std::string& root, std::string& rest) {
    root.clear();
    rest = argument;
  }
  // The longest relative path an archiver can open: deeper directories
  // and files are reported and left out rather than listed unusably.
  virtual size_t MaxPath() const { return 4095; }
  // True where a name stands for a file in any letter case (DOS, Windows).
  virtual bool NamesIgnoreCase() const { return false; }

  // Process.
  // The arguments as UTF-8 texts, argv[0] first. The default takes argv
  // as the C runtime passed it; a host whose system keeps the command line
  // in another form reads it from there.
  virtual std::vector<std::string> Arguments(int argc, char** argv);
  // The program file's full path, given the invocation path argv[0].
  virtual std::string ProgramPath(const char* argv0) = 0;
  // The value of an environment variable; null when it is not set.
  virtual const char* GetEnv(const char* name) = 0;
  virtual CalendarDate Today() = 0;
  // Standard output and error. Error output reaches the system at each
  // flush, one message in one write; pending standard output goes first.
  virtual std::ostream& Out() = 0;
  virtual std::ostream& Err() = 0;
  // The error number of the first failed write to standard output, or 0.
  virtual int OutError() const { return 0; }
  // The signal (SIGINT, SIGTERM, SIGHUP) that asked the run to stop, or 0.
  virtual int Interrupted() const { return 0; }
  // The exit status of a run that such a stop ended: 128 and the signal
  // number, or what the host's own programs end with then.
  virtual int StopStatus() const { return 128 + Interrupted(); }

  // Errors of the last failed operation.
  virtual int LastError() const = 0;
  virtual std::string ErrorText(int error) const = 0;

  // Directories. ChangeDir takes a relative or absolute path.
  virtual bool ChangeDir(const std::string& path) = 0;
  // Steps into the subdirectory `entry` of the current directory, as the
  // last ReadDir listed it: only when the directory found under its name is
  // not a link and has the entry's identity. Fails with the error of the
  // open, or "No such file or directory" when the identity differs.
  // `depth` is that of the directory entered below the one the walk's
  // cycle started in (1 for a subdirectory of it).
  virtual bool EnterDir(const DirEntry& entry, size_t depth) = 0;
  // The walk has climbed out of its directory at `depth` (after its
  // ChangeDir("..") back to the parent, or after it went back by path).
  virtual void LeftDir(size_t /*depth*/) {}
  // The identity of the current directory.
  virtual bool CurrentDirId(DirId& id) = 0;
  // Makes a directory private to the user, with its missing parents; true
  // when it is there afterwards.
  virtual bool MakeDirs(const std::string& path) = 0;
  // The directory's absolute name, so that a run can return to it.
  virtual std::string CurrentDir() = 0;
  // Reads every entry of the current directory, "." and ".." included, in
  // directory order. A host may keep the directory open afterwards, to
  // climb back to it by handle (the POSIX host keeps one per level of the
  // walk), as long as it gives such handles back before descriptors run
  // short.
  virtual bool ReadDir(DirListing& out) = 0;
  // Tells which subdirectories of the current directory the walk will
  // enter, in the order it will, once its rules are known: a host may read
  // them ahead. `depth` is the current directory's depth below the one the
  // cycle started in (0 there); `dirPath` its absolute path by name, the
  // walk's start joined with its path from there (which below the start
  // ends in a separator), or empty when the start's name is not known. The
  // entries are those of the directory's last ReadDir; `pathLength` is the
  // length of the directory's path from the walk's start (with its
  // separator), and `below` (may be null) the walk's test for what it
  // enters below them.
  virtual void WillEnter(size_t /*depth*/, const std::string& /*dirPath*/,
                         const std::vector<const DirEntry*>& /*subdirs*/, size_t /*pathLength*/,
                         std::shared_ptr<const EnterTest> /*below*/) {}

  // Files.
  // Opens a text file (a profile, a durvo.cnf) for reading; null when it
  // cannot be opened, or when it says it is larger than kMaxTextFile ("File
  // too large"). Only a regular file is opened, and read without ever
  // waiting: anything else under the name (a directory, a FIFO, a device)
  // fails, with kErrorNotRegularFile but for a directory (EISDIR). Where
  // files have owners, a symbolic link is followed only to a file of the
  // link's own owner: another user's link to a private file or to a pipe
  // fails the same way.
  virtual std::unique_ptr<TextSource> OpenText(const std::string& path) = 0;
  static constexpr int64_t kMaxTextFile = 64 << 20;
  // Whether the file `path` (a profile, whose commands run as the user) is
  // one another user may have written: it belongs neither to the user nor
  // to the system's administrator, or someone else may write it. False
  // where the host has no owners, and when there is nothing to judge (no
  // regular file, or one whose status cannot be read: OpenText fails too).
  virtual bool OthersMayWrite(const std::string& /*path*/) { return false; }
  // Whether another user could rename, replace or write into the directory
  // `path`: it, or a directory above it (as far as they exist), belongs to
  // neither the user nor the administrator, or may be written by someone
  // else and is not sticky; a link on the way, too, that is neither the
  // user's nor the administrator's. A relative path is taken from the
  // current directory. False where the host has no owners.
  virtual bool OthersMayChangeDir(const std::string& /*path*/) { return false; }
  // Removes, in the directory `dir`, every plain file of the user's own
  // (one link, not a link) whose name `leftover` accepts; anything else is
  // left as it is. Nothing where the host cannot list a directory by path.
  virtual void RemoveOwnFiles(const std::string& /*dir*/,
                              const std::function<bool(std::string_view name)>& /*leftover*/) {}
  // Makes a file new for writing, private to the user; null on failure. An
  // old plain file of the user's own under the name is removed first;
  // anything else there (a link, a FIFO, a directory, another user's file, a
  // file with a second link) is refused and left as it is.
  virtual std::unique_ptr<OutFile> CreateFile(const std::string& path) = 0;
  virtual bool RemoveFile(const std::string& path) = 0;
  // True when the name leads to something (of any kind; links followed).
  virtual bool Exists(const std::string& path) const = 0;
  // True when there is an entry of that name, links not followed (a
  // dangling link is one).
  virtual bool HasEntry(const std::string& path) const { return Exists(path); }
  // Takes the lock that keeps a second run off the same Temp directory, on
  // the file `path` (made when missing, and left in place afterwards). A
  // lock this run holds already is held again. The commands the run starts
  // hold it too, so that one that outlives a killed run still keeps the
  // next one off.
  virtual LockResult LockRun(const std::string& path) = 0;

  // The archive attribute of saved files (the style's "ClearArchive" and
  // "ArchiveRecord"). A host whose file systems keep no such attribute
  // keeps it itself, in a record of the files saved; a file counts as
  // modified unless the record holds it as it is now.
  // The record the style names when it names none; empty where the host
  // keeps none.
  virtual std::string DefaultArchiveRecord() { return std::string(); }
  // The archive attribute of files comes from the record `path` from now
  // on (where the host keeps one). A record that cannot be used counts as
  // empty, and says why in TakeArchiveNotices().
  virtual void UseArchiveRecord(const std::string& /*path*/) {}
  // A spill for the files of one list of the cycle that started in the
  // directory `startDir` (absolute); null where the host cannot clear the
  // attribute.
  virtual std::unique_ptr<ArchiveSpill> NewArchiveSpill(const std::string& /*startDir*/) {
    return nullptr;
  }
  // Clears the archive attribute of the files in the spill files `spills`,
  // those of lists whose dump command succeeded: of each file that is
  // still what the walk saw. Problems are kept for TakeArchiveNotices().
  virtual void RecordArchived(const std::vector<std::string>& /*spills*/) {}
  // What went wrong with the archive attribute since the last call.
  virtual std::vector<HostNotice> TakeArchiveNotices() { return {}; }

  // Runs one command line through the command interpreter and waits for it.
  // Standard output is flushed first. A stop signal that reaches the run
  // while the command runs reaches the command too.
  virtual CommandResult RunCommand(const std::string& command) = 0;

  // Terminal feedback: whether a progress line is wanted now (standard error
  // is a terminal and the last line is old enough), and showing one. The
  // line is cleared before any other output.
  virtual bool ProgressDue() { return false; }
  virtual void ShowProgress(std::string_view /*line*/) {}
};

// The host of the platform the program was built for.
std::unique_ptr<Host> NewSystemHost();

// The host every part of the program uses. Set by the entry point (and by
// each engine test) for the length of a run; using it while none is set is a
// programming error that ends the process with a message, in every build.
Host& host();
void SetHost(Host* h);
// The host set now, or null.
Host* CurrentHost();

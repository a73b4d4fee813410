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
// LastError(), whose text ErrorText() gives; they never throw.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Attribute bits of a directory entry, as DOS reports them.
enum : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// One entry of a directory search.
struct DirEntry {
  std::string name;       // as stored: what list and report lines carry
  std::string upperName;  // name with a-z upper-cased: what every name test sees
  uint8_t attrib = 0;
  uint16_t time = 0;  // packed DOS time
  uint16_t date = 0;  // packed DOS date (an FDate value)
  int64_t size = 0;
  // The stored name has no UTF-8 form (on Windows: a lone surrogate), so no
  // list line could name it; `name` then shows it with U+FFFD.
  bool unconvertible = false;
};

// The entries of one directory. Slots are reused from one read to the next,
// so that reading a directory allocates nothing once the names have room.
class DirListing {
 public:
  void Reset() { count_ = 0; }
  DirEntry& Append() {
    if (count_ == slots_.size()) slots_.emplace_back();
    return slots_[count_++];
  }
  void DropLast() { --count_; }
  size_t size() const { return count_; }
  const DirEntry& operator[](size_t i) const { return slots_[i]; }
  void Swap(DirListing& other) {
    slots_.swap(other.slots_);
    std::swap(count_, other.count_);
  }

 private:
  std::vector<DirEntry> slots_;
  size_t count_ = 0;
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
  virtual char Separator() const = 0;             // '\\' on DOS, '/' on POSIX
  virtual const char* LineEnd() const = 0;        // "\r\n" on DOS, "\n" on POSIX
  virtual const char* DefaultTemp() const = 0;    // "c:\\tmp" on DOS, "/tmp" on POSIX
  virtual const char* ProfileDir() const = 0;     // "\\windows\\" on DOS, "/etc/" on POSIX
  virtual const char* CopyWord() const = 0;       // "copy" on DOS, "cp" on POSIX
  virtual const char* DeleteCommand() const = 0;  // "del %lists%" / "rm -f %lists%"
  // True where an argument that is exactly "--" ends the options.
  virtual bool DoubleDashEndsOptions() const = 0;
  // The longest relative path an archiver can open: deeper directories
  // and files are reported and left out rather than listed unusably.
  virtual size_t MaxPath() const { return 4095; }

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
  virtual std::ostream& Out() = 0;
  virtual std::ostream& Err() = 0;

  // Errors of the last failed operation.
  virtual int LastError() const = 0;
  virtual std::string ErrorText(int error) const = 0;

  // Directories. ChangeDir takes a relative or absolute path.
  virtual bool ChangeDir(const std::string& path) = 0;
  // The directory's absolute name, so that a run can return to it.
  virtual std::string CurrentDir() = 0;
  // Reads every entry of the current directory, "." and ".." included, in
  // directory order, with no directory handle left open on return.
  virtual bool ReadDir(DirListing& out) = 0;

  // Files.
  // The whole content of a file; false when it cannot be opened or read.
  virtual bool ReadFile(const std::string& path, std::string& content) = 0;
  // Creates (or empties) a file for writing; null on failure. On POSIX the
  // file is made with mode 0600 and a link in its place is refused.
  virtual std::unique_ptr<OutFile> CreateFile(const std::string& path) = 0;
  virtual bool RemoveFile(const std::string& path) = 0;

  // Runs one command line through the command interpreter and waits for it.
  // Standard output is flushed first.
  virtual CommandResult RunCommand(const std::string& command) = 0;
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

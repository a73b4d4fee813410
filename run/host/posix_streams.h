// Standard streams and files on POSIX systems: standard output and error
// buffered on descriptors 1 and 2, with the progress line a terminal's
// standard error shows; the text files the program reads (regular files
// only, and none too large to be rules) and the files it makes (new, private
// to the user, never through what another user may have put under the
// name). Every write carries on across signals and short writes; a read of
// a text file carries on across signals but a stop signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "run/host/host.h"
#include "run/host/posix_open.h"

// Writes all of `size` bytes to `fd`; false with the error number when a
// write fails.
bool WriteFully(int fd, const char* data, size_t size, int& error);

// Opens the standard descriptors that are closed on /dev/null, so that no
// file opened later takes their numbers and gets console lines.
void OpenClosedStandardDescriptors();

// Standard output and error on descriptors 1 and 2. Output is kept until a
// flush, a full block, or (on a terminal) a line end; error output until a
// flush, so that each message reaches the system in one write. A progress
// line shown on a terminal's standard error is cleared before anything else
// is written to either.
class StdStreams {
 public:
  StdStreams();
  ~StdStreams();

  std::ostream& Out() { return out_; }
  std::ostream& Err() { return err_; }
  int OutError() const { return outBuf_.error; }

  bool ProgressDue() const;
  void ShowProgress(std::string_view line);
  void ClearProgress();

 private:
  class FdBuf : public std::streambuf {
   public:
    FdBuf(StdStreams& owner, int fd, bool byLine) : owner_(owner), fd_(fd), byLine_(byLine) {}
    int error = 0;  // of the first failed write

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    void Append(const char* s, size_t n);

    StdStreams& owner_;
    int fd_;
    bool byLine_;
    std::string pending_;
  };

  FdBuf outBuf_;
  FdBuf errBuf_;
  std::ostream out_;
  std::ostream err_;
  bool errIsTerminal_;
  bool progressShown_ = false;
  int64_t shownAt_ = -1000;
};

// Opens a text file for reading, as Host::OpenText says; null with `error`
// set when it cannot be read. An open that fails for want of descriptors is
// tried again when `freeDescriptors` gives some back. The file is read
// without waiting, counted to Host::kMaxTextFile, and given up at a stop
// signal (TextSource::Error tells which).
std::unique_ptr<TextSource> OpenTextFile(const std::string& path, int& error,
                                         const DescriptorFreer& freeDescriptors);

// Makes a file new for writing, as Host::CreateFile says; null with `error`
// set on failure. The file reports a failed write or close to `failed`.
std::unique_ptr<OutFile> CreateOutFile(const std::string& path, int& error,
                                       const DescriptorFreer& freeDescriptors,
                                       std::function<void(int error)> failed);

// Removes, in the directory `dir`, each plain file of the user's own (one
// link, not a link) whose name `leftover` accepts, as Host::RemoveOwnFiles
// says.
void RemoveOwnPlainFiles(const std::string& dir,
                         const std::function<bool(std::string_view name)>& leftover);

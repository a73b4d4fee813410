// Standard streams, text files read and files made, on POSIX.
#include "run/host/posix_streams.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "run/host/buffered_out_file.h"
#include "run/host/posix_process.h"

namespace {

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A file written through write(2).
class PosixOutFile : public BufferedOutFile {
 public:
  PosixOutFile(int fd, std::function<void(int)> failed) : fd_(fd), failed_(std::move(failed)) {}
  ~PosixOutFile() override { Close(); }

 private:
  bool WriteThrough(const char* data, size_t size, int& error) override {
    return WriteFully(fd_, data, size, error);
  }

  bool CloseThrough(int& error) override {
    // After close(2) the descriptor is gone even when it reports EINTR, so it
    // is never retried; EINTR alone is not taken for lost data.
    const bool ok = close(fd_) == 0 || errno == EINTR;
    if (!ok) error = errno;
    fd_ = -1;
    return ok;
  }

  void Failed(int error) override { failed_(error); }

  int fd_;
  std::function<void(int)> failed_;
};

// A text file read through read(2), never waiting: its descriptor stays
// non-blocking, so a file that would make a read wait (a kernel pipe that
// says it is a regular file) ends the reading with EAGAIN. The bytes are
// counted as they come, since a file in /proc says size 0 and may hold
// gigabytes, and a stop signal gives the reading up.
class PosixTextSource : public TextSource {
 public:
  explicit PosixTextSource(int fd) : fd_(fd) {}
  ~PosixTextSource() override {
    if (fd_ >= 0) close(fd_);
  }
  size_t Read(char* buffer, size_t size) override {
    if (fd_ < 0 || error_ != 0) return 0;
    for (;;) {
      if (StopSignal() != 0) return Fail(EINTR);
      const ssize_t n = read(fd_, buffer, size);
      if (n > 0) {
        count_ += n;
        if (count_ > Host::kMaxTextFile) return Fail(EFBIG);
        return static_cast<size_t>(n);
      }
      if (n == 0) return 0;
      if (errno != EINTR) return Fail(errno);
    }
  }
  int Error() const override { return error_; }

 private:
  size_t Fail(int error) {
    error_ = error;
    return 0;
  }

  int fd_;
  int error_ = 0;
  int64_t count_ = 0;
};

}  // namespace

bool WriteFully(int fd, const char* data, size_t size, int& error) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) {
      error = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

StdStreams::StdStreams()
    : outBuf_(*this, 1, isatty(1) == 1),
      errBuf_(*this, 2, false),
      out_(&outBuf_),
      err_(&errBuf_),
      errIsTerminal_(isatty(2) == 1) {
  err_.tie(&out_);
}

StdStreams::~StdStreams() {
  out_.flush();
  err_.flush();
  ClearProgress();
}

bool StdStreams::ProgressDue() const {
  return errIsTerminal_ && NowMs() - shownAt_ >= 100;
}

void StdStreams::ShowProgress(std::string_view line) {
  if (!errIsTerminal_) return;
  out_.flush();
  err_.flush();
  // One line that never wraps, or the next one could not overwrite it.
  size_t width = 79;
  struct winsize ws;
  if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col - 1;
  std::string text = "\r";
  text.append(line.substr(0, width));
  text += "\x1b[K";
  int error = 0;
  WriteFully(2, text.data(), text.size(), error);
  progressShown_ = true;
  shownAt_ = NowMs();
}

void StdStreams::ClearProgress() {
  if (!progressShown_) return;
  progressShown_ = false;
  int error = 0;
  WriteFully(2, "\r\x1b[K", 4, error);
}

StdStreams::FdBuf::int_type StdStreams::FdBuf::overflow(int_type c) {
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  Append(&ch, 1);
  return c;
}

std::streamsize StdStreams::FdBuf::xsputn(const char* s, std::streamsize n) {
  Append(s, static_cast<size_t>(n));
  return n;
}

int StdStreams::FdBuf::sync() {
  if (pending_.empty()) return 0;
  owner_.ClearProgress();
  // After a failure (a full disk, a closed pipe) the rest is dropped: the
  // run reports the first error and ends.
  if (error == 0) WriteFully(fd_, pending_.data(), pending_.size(), error);
  pending_.clear();
  return error == 0 ? 0 : -1;
}

void StdStreams::FdBuf::Append(const char* s, size_t n) {
  pending_.append(s, n);
  if (pending_.size() >= 64 * 1024 || (byLine_ && std::memchr(s, '\n', n) != nullptr)) sync();
}

std::unique_ptr<TextSource> OpenTextFile(const std::string& path, int& error,
                                         const DescriptorFreer& freeDescriptors) {
  // What the name holds is judged before it is opened, since opening a
  // device can act on it and opening a FIFO can wait.
  struct stat entry;
  if (lstat(path.c_str(), &entry) != 0) {
    error = errno;
    return nullptr;
  }
  const bool isLink = S_ISLNK(entry.st_mode);
  struct stat st = entry;
  if (isLink && stat(path.c_str(), &st) != 0) {
    // A link that leads nowhere is there, and no file.
    error = errno == ENOENT ? kErrorNotRegularFile : errno;
    return nullptr;
  }
  // Then the file that was opened is judged again: the name may lead
  // elsewhere by now.
  auto refused = [&](const struct stat& file) {
    if (S_ISDIR(file.st_mode)) return EISDIR;
    if (!S_ISREG(file.st_mode)) return kErrorNotRegularFile;
    // Another user's link to /etc/shadow, or to a pipe, must not make this
    // run read it, echo pieces of it in messages, or wait.
    if (isLink && file.st_uid != entry.st_uid) return kErrorNotRegularFile;
    // A profile or rules file of that size is no such file (a sparse file
    // of 100 GB, say), and reading it would take the run with it.
    if (file.st_size > Host::kMaxTextFile) return EFBIG;
    return 0;
  };
  error = refused(st);
  if (error != 0) return nullptr;
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (isLink ? 0 : O_NOFOLLOW);
  const int fd = OpenWithStatus(AT_FDCWD, path.c_str(), flags, st, error, freeDescriptors);
  if (fd < 0) {
    // A file that became a link since it was judged.
    if (error == ELOOP && !isLink) error = kErrorNotRegularFile;
    return nullptr;
  }
  error = refused(st);
  if (error != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixTextSource>(fd);
}

namespace {

// Only a plain file of the user's own, with no second name, is ever
// removed or replaced: anything else under a name in Temp may be another
// user's trap (a link to a file of ours, a FIFO that blocks us, a file they
// can read) and is left alone.
bool OwnPlainFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

}  // namespace

std::unique_ptr<OutFile> CreateOutFile(const std::string& path, int& error,
                                       const DescriptorFreer& freeDescriptors,
                                       std::function<void(int error)> failed) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!OwnPlainFile(st)) {
      error = S_ISLNK(st.st_mode) ? ELOOP : EEXIST;
      return nullptr;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      error = errno;
      return nullptr;
    }
  }
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  const int fd = OpenRetrying(AT_FDCWD, path.c_str(), flags, 0600, error, freeDescriptors);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixOutFile>(fd, std::move(failed));
}

void RemoveOwnPlainFiles(const std::string& dir,
                         const std::function<bool(std::string_view name)>& leftover) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return;
  }
  // Removing entries while the directory is read may make the reading
  // skip or repeat others: the names are taken first.
  std::vector<std::string> names;
  while (struct dirent* e = readdir(listing)) {
    if (leftover(e->d_name)) names.emplace_back(e->d_name);
  }
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && OwnPlainFile(st)) {
      unlinkat(fd, name.c_str(), 0);
    }
  }
  closedir(listing);
}

// The archive record of the POSIX host: its lookups, and the recording that
// replaces it whole.
#include "run/host/posix_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "run/host/posix_open.h"
#include "run/host/posix_process.h"
#include "run/host/posix_record_files.h"
#include "run/host/record_merge.h"

namespace {

constexpr const char* kEveryFileModified = "; every file counts as modified";

// The directory of a path ("/" for a file in the root).
std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PosixRecord::~PosixRecord() {
  Close();
}

void PosixRecord::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  index_.clear();
  index_.shrink_to_fit();
  damaged_ = false;
}

void PosixRecord::Tell(const std::string& subject, const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  notices_.push_back(HostNotice{subject, what});
}

void PosixRecord::Note(const std::string& what) {
  Tell(path_, what);
}

std::vector<HostNotice> PosixRecord::TakeNotices() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<HostNotice> taken;
  taken.swap(notices_);
  return taken;
}

void PosixRecord::Use(const std::string& path, bool makeDirs) {
  Close();
  path_ = path;
  makeDirs_ = makeDirs;
  if (path_.empty()) return;
  RecordSource source;
  std::string why;
  DirId id;
  bool found = false;
  fd_ = OpenRecord(path_, source, why, id, found);
  if (fd_ >= 0) {
    index_ = std::move(source.index);
    usedId_ = id;
    toldFault_ = false;
    return;
  }
  if (why.empty()) return;  // none yet
  toldFault_ = found;
  told_ = id;
  Note(why + kEveryFileModified);
}

void PosixRecord::Apply(uint64_t dirKey, DirListing& listing) {
  if (!Active()) return;
  // With a record in use, the archive attribute of every file without a
  // stored value is the record's to give, held there or not.
  for (size_t i = 0; i < listing.size(); ++i) {
    DirEntry& entry = listing.At(i);
    if (entry.attribSource == AttribSource::kDerived &&
        (entry.attrib & (kAttrDirectory | kAttrSystem)) == 0) {
      entry.attribSource = AttribSource::kRecord;
    }
  }
  auto it = std::lower_bound(index_.begin(), index_.end(), dirKey,
                             [](const IndexEntry& e, uint64_t k) { return e.dirKey < k; });
  if (it == index_.end() || it->dirKey != dirKey) return;
  const IndexEntry& entry = *it;
  // Most slices are small: read onto the stack.
  char small[4096];
  std::unique_ptr<char[]> large;
  char* bytes = small;
  if (entry.bytes > sizeof small) {
    large.reset(new char[entry.bytes]);
    bytes = large.get();
  }
  SliceView slice;
  if (!ReadFully(fd_, entry.offset, entry.bytes, bytes) ||
      !slice.Parse(std::string_view(bytes, entry.bytes), entry)) {
    // From here on the record counts as empty; told once.
    if (!damaged_.exchange(true)) Note(FaultText(RecordFault::kDamaged) + kEveryFileModified);
    return;
  }
  std::vector<GoneFact> gone;
  std::vector<uint8_t> marks;
  ApplySlice(slice, listing, true, gone, marks);
  if (gone.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  gone_.insert(gone_.end(), gone.begin(), gone.end());
}

bool PosixRecord::ReadForMerge(int& fd, RecordSource& source, DirId& id) {
  std::string why;
  bool found = false;
  fd = OpenRecord(path_, source, why, id, found);
  if (fd >= 0 || why.empty()) return fd >= 0;
  if (!(toldFault_ && found && id == told_)) {
    Note(why + "; made anew with the files of this run");
    toldFault_ = found;
    told_ = id;
  }
  return false;
}

void PosixRecord::Record(const std::vector<std::string>& spills) {
  if (path_.empty()) {
    Tell("ArchiveRecord", "no path (no home directory is known); nothing recorded");
    return;
  }
  if (!WriteRecord(spills)) return;
  // The lookups of a later cycle see what this one recorded.
  Use(path_, makeDirs_);
}

namespace {

// A descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The spill files of the lists saved, open for the merge.
struct OpenSpills {
  std::vector<std::unique_ptr<Fd>> fds;
  std::vector<std::unique_ptr<FdFile>> files;
  std::vector<SpillSource> sources;
  bool anything = false;  // a file to record
};

// Opens each spill, a regular file of the user's own; false with the
// spill's path and what is wrong in `subject` and `why`.
bool OpenSpillFiles(const std::vector<std::string>& spills, OpenSpills& open, std::string& subject,
                    std::string& why) {
  for (const std::string& spill : spills) {
    open.fds.push_back(std::make_unique<Fd>(
        ::open(spill.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)));
    const int fd = open.fds.back()->get();
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      subject = spill;
      why = fd < 0 ? strerror(errno) : "not a regular file of the user";
      return false;
    }
    open.files.push_back(std::make_unique<FdFile>(fd));
    open.sources.push_back(SpillSource{open.files.back().get(), static_cast<uint64_t>(st.st_size)});
    open.anything = open.anything || st.st_size > 0;
  }
  return true;
}

}  // namespace

bool PosixRecord::WriteRecord(const std::vector<std::string>& spills) {
  OpenSpills open;
  std::string subject;
  std::string why;
  if (!OpenSpillFiles(spills, open, subject, why)) {
    Tell(subject, why + "; nothing recorded");
    return false;
  }
  std::vector<GoneFact> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone = gone_;
  }
  // Nothing to add and nothing to drop: the record stays as it is.
  if (!open.anything && gone.empty()) return false;

  const std::string dir = DirOf(path_);
  if (!(makeDirs_ ? MakePrivateDirs(dir) : IsDirectoryPath(dir))) {
    Tell(dir, std::string(strerror(errno)) + "; nothing recorded");
    return false;
  }
  const Fd lock(LockRecord(path_ + ".lck", why));
  if (lock.get() < 0) {
    // A stop signal ended the wait: nothing to say.
    if (!why.empty()) Tell(path_ + ".lck", why + "; nothing recorded");
    return false;
  }
  const std::string fresh = path_ + ".new";
  if (!Merge(spills, open.sources, gone, fresh, subject, why)) {
    if (!why.empty()) Tell(subject, why + "; nothing recorded");
    return false;
  }
  // The rename is what makes the new record the record; the directory's
  // flush makes it last.
  if (rename(fresh.c_str(), path_.c_str()) != 0) {
    Tell(path_, std::string(strerror(errno)) + "; nothing recorded");
    unlink(fresh.c_str());
    return false;
  }
  const Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) fsync(dirFd.get());
  std::lock_guard<std::mutex> guard(mutex_);
  gone_.clear();
  return true;
}

namespace {

// Makes the new record `fresh` beside the old one: a leftover of a
// recording cut short is ours to replace, anything else under the name is
// left alone. Its descriptor, or -1 with `why`.
int MakeFresh(const std::string& fresh, std::string& why) {
  struct stat st;
  if (lstat(fresh.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
      why = "not a file of this program's own";
      return -1;
    }
    unlink(fresh.c_str());
  }
  const int fd =
      ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) why = strerror(errno);
  return fd;
}

// Why a merge that ended so did not make a record, and of which file
// (`subject`: the new record's unless a spill's); empty when it did.
std::string MergeFault(const MergeResult& result, const std::vector<std::string>& spillPaths,
                       const std::vector<SpillSource>& spills, const FdSink& sink,
                       std::string& subject) {
  switch (result.end) {
    case MergeEnd::kDone:
      return std::string();
    case MergeEnd::kOldDamaged:  // not without an old record
    case MergeEnd::kSpillBad:
      subject = spillPaths[result.badSpill];
      return FaultText(RecordFault::kDamaged);
    case MergeEnd::kReadFailed: {
      subject = spillPaths[result.badSpill];
      // Every spill here is read through an FdFile.
      const int error = static_cast<FdFile*>(spills[result.badSpill].file)->error;
      return error != 0 ? strerror(error) : FaultText(RecordFault::kTruncated);
    }
    case MergeEnd::kWriteFailed:
      break;
  }
  return strerror(sink.error != 0 ? sink.error : EIO);
}

}  // namespace

bool PosixRecord::Merge(const std::vector<std::string>& spillPaths,
                        const std::vector<SpillSource>& spills, const std::vector<GoneFact>& gone,
                        const std::string& fresh, std::string& subject, std::string& why) {
  RecordSource old;
  DirId oldId;
  int oldDescriptor = -1;
  const bool haveOld = ReadForMerge(oldDescriptor, old, oldId);
  const Fd oldFd(oldDescriptor);
  FdFile oldFile(oldFd.get());
  old.file = &oldFile;
  subject = fresh;
  const Fd fd(MakeFresh(fresh, why));
  if (fd.get() < 0) return false;
  // From here on the file is this run's own, and goes unless it is done.
  struct Made {
    const std::string& path;
    bool keep = false;
    ~Made() {
      if (!keep) unlink(path.c_str());
    }
  } made{fresh};
  auto sink = std::make_unique<FdSink>(fd.get());
  MergeResult result = MergeRecord(haveOld ? &old : nullptr, spills, gone, *sink);
  if (result.end == MergeEnd::kOldDamaged) {
    // A slice that does not hold: the old record counts as empty, told
    // unless the lookups told it already.
    if (!(damaged_ && oldId == usedId_)) {
      Note(FaultText(RecordFault::kDamaged) + "; made anew with the files of this run");
    }
    if (ftruncate(fd.get(), 0) != 0) {
      why = strerror(errno);
      return false;
    }
    sink = std::make_unique<FdSink>(fd.get());
    result = MergeRecord(nullptr, spills, gone, *sink);
  }
  why = MergeFault(result, spillPaths, spills, *sink, subject);
  if (!why.empty()) return false;
  if (!sink->Flush()) {
    why = strerror(sink->error);
    return false;
  }
  if (fsync(fd.get()) != 0) {
    why = strerror(errno);
    return false;
  }
  // A stop signal before the rename leaves the record as it was.
  if (StopSignal() != 0) {
    why.clear();
    return false;
  }
  made.keep = true;
  return true;
}

void PosixSpill::Append(std::string_view dirPath, const DirEntry& entry, std::string& out) {
  if (!started_) {
    AppendSpillHeader(start_, out);
    started_ = true;
    AppendSpillDir(dirPath, out);
    lastDir_.assign(dirPath);
  } else if (dirPath != lastDir_) {
    AppendSpillDir(dirPath, out);
    lastDir_.assign(dirPath);
  }
  AppendSpillFile(RecordedOf(NameKey(entry.name), entry), out);
}

// The POSIX side of the read-ahead: its policy, its worker threads and the
// reader they call.
#include "run/host/posix_readahead.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include "run/host/posix_entries.h"
#include "run/host/posix_open.h"
#include "run/host/posix_record.h"
#include "run/host/record_format.h"

namespace {

// The CPUs this process may run on.
unsigned CpusToRunOn() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::thread::hardware_concurrency();
}

// The descriptors this process may still open, or -1 when there are too
// many for that to matter.
long SpareDescriptors() {
  struct rlimit limit;
  // Below a thousand descriptors the open ones are counted; above, the few
  // workers cannot matter (and a walk that still runs short gets them back).
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= 1024) return -1;
  long open = 0;
  for (int fd = 0; fd < static_cast<int>(limit.rlim_cur); ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) ++open;
  }
  return static_cast<long>(limit.rlim_cur) - open;
}

// The address space this process may still take, or -1 when it is not
// limited.
long long SpareAddressSpace() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  // The size of the address space in use now, in pages: the first field.
  long long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(statm, "%lld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const long long used = pages * sysconf(_SC_PAGESIZE);
  return static_cast<long long>(limit.rlim_cur) - used;
}

// On a worker: whether its descriptors are in a table of its own, so that
// the reader may keep one open without taking any from the walk.
thread_local bool ownDescriptors = false;

void* RunWorker(void* arg) {
  const PosixReadAhead::WorkerStart& start = *static_cast<PosixReadAhead::WorkerStart*>(arg);
#if defined(__linux__)
  // A table of descriptors of its own, emptied: the worker's opens take no
  // number from the walk's table, and once every worker has its own, the
  // walk's table is no longer shared, so that its calls on a descriptor
  // need not count references. Where that is refused, the tables stay one.
  // The archive record's descriptor stays, under its number: the worker
  // reads the record's slices as the walk does.
  if (unshare(CLONE_FILES) == 0) {
#if defined(SYS_close_range)
    const unsigned keep = start.keep;
    if (start.keep < 0) {
      syscall(SYS_close_range, 0u, ~0u, 0u);
    } else {
      if (keep > 0) syscall(SYS_close_range, 0u, keep - 1, 0u);
      syscall(SYS_close_range, keep + 1, ~0u, 0u);
    }
#endif
    ownDescriptors = true;
  }
#endif
  start.prefetch->Work();
  return nullptr;
}

// A worker's read of a directory the walk will enter, by its full path.
// Only the directory the walk's listing names is read, and only a listing
// that a later change would show in the directory's times is kept.
bool ReadAhead(const DirPrefetcher::Target& target, DirListing& out, DirStamp& stamp,
               const ReadAheadPolicy& policy, PosixRecord* record) {
  // The directory this worker read last, kept open where its descriptors
  // are its own: the next one is often a subdirectory of it, found by one
  // name instead of the whole path. Whatever it is reached by, only the
  // directory the walk listed is read. Plain data, constant-initialized: a
  // thread-local object with a destructor would be registered at the
  // thread's first use, which ends the process when memory is short, and
  // the table the descriptor is in is closed with the thread anyway.
  struct LastRead {
    int fd;
    size_t length;
    char path[4096];
  };
  thread_local LastRead last{-1, 0, {}};
  struct timespec readAt;
  clock_gettime(CLOCK_REALTIME, &readAt);
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const size_t slash = target.path.rfind('/');
  const bool below = last.fd >= 0 && slash != std::string::npos && slash == last.length &&
                     target.path.compare(0, slash, last.path, last.length) == 0;
  struct stat self;
  int error = 0;
  const int fd = below
                     ? OpenWithStatus(last.fd, target.path.c_str() + slash + 1, flags, self, error)
                     : OpenWithStatus(AT_FDCWD, target.path.c_str(), flags, self, error);
  if (fd < 0) return false;
  stamp = StampOf(self);
  if (stamp.id != target.id || Racy(self, readAt, policy)) {
    close(fd);
    return false;
  }
  thread_local DateCache cache;
  const bool ok =
      ReadEntries(fd, target.path, stamp.id.device, out, error, cache, policy.listingEntries);
  if (ok && record != nullptr && record->Active()) {
    record->Apply(DirKeyOf(target.path), out);
  }
  if (last.fd >= 0) close(last.fd);
  last.fd = -1;
  if (ownDescriptors && target.path.size() < sizeof last.path) {
    last.fd = fd;
    last.length = target.path.size();
    std::memcpy(last.path, target.path.data(), last.length);
  } else {
    close(fd);
  }
  return ok;
}

}  // namespace

ReadAheadPolicy PosixReadAheadPolicy() {
  ReadAheadPolicy policy;
  const unsigned cpus = CpusToRunOn();
  if (cpus <= 1) return policy;
  // Each worker holds a descriptor while it reads (in a table of its own
  // where the system allows), and the walk's own opens must not fail for
  // them.
  unsigned workers = std::min(cpus - 1, policy.maxWorkers);
  if (const long spare = SpareDescriptors(); spare >= 0) {
    const long left = spare - policy.walkDescriptors;
    workers = left <= 0 ? 0 : std::min(workers, static_cast<unsigned>(left));
  }
  // Workers that took the room the walk needs would end the run for want
  // of memory, where the walk alone would have finished.
  if (const long long spare = SpareAddressSpace(); spare >= 0) {
    const long long left = spare - static_cast<long long>(policy.walkRoom);
    const long long room = static_cast<long long>(policy.workerRoom);
    workers = left < room ? 0 : std::min<long long>(workers, left / room);
  }
  policy.workers = workers;
  return policy;
}

bool PosixReadAhead::Start() {
  const ReadAheadPolicy policy = PosixReadAheadPolicy();
  if (policy.workers == 0) return false;
  PosixRecord* record = record_;
  prefetch_ = std::make_unique<DirPrefetcher>(
      policy,
      [policy, record](const DirPrefetcher::Target& target, DirListing& out, DirStamp& stamp) {
        return ReadAhead(target, out, stamp, policy, record);
      });
  start_ = WorkerStart{prefetch_.get(), record != nullptr ? record->Descriptor() : -1};
  workers_.reserve(policy.workers);
  // Each on a stack of the policy's size below a guard page.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size =
      (std::max<size_t>(policy.stackSize, PTHREAD_STACK_MIN) + page - 1) / page * page + page;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    prefetch_.reset();
    return false;
  }
  // Workers take no signals: a stop signal is the walk's to see, and a
  // command's wait is to be interrupted by it.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  bool started = true;
  for (unsigned i = 0; i < policy.workers && started; ++i) {
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    started = stack != MAP_FAILED && mprotect(stack, page, PROT_NONE) == 0 &&
              pthread_attr_setstack(&attr, static_cast<char*>(stack) + page, size - page) == 0;
    pthread_t thread;
    started = started && pthread_create(&thread, &attr, RunWorker, &start_) == 0;
    if (started) {
      workers_.push_back(Worker{thread, stack, size});
    } else if (stack != MAP_FAILED) {
      munmap(stack, size);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (started) return true;
  // A thread or memory limit: a process that short of room is better off
  // without the reading ahead altogether.
  Stop();
  return false;
}

void PosixReadAhead::Stop() {
  if (!prefetch_) return;
  prefetch_->Stop();
  for (const Worker& worker : workers_) {
    pthread_join(worker.thread, nullptr);
    munmap(worker.stack, worker.size);
  }
  workers_.clear();
  prefetch_.reset();
}

bool PosixReadAhead::TurnOff() {
  if (!prefetch_) return false;
  Stop();
  off_ = true;
  return true;
}

void PosixReadAhead::Ahead(size_t depth, const std::string& dirPath,
                           const std::vector<const DirEntry*>& subdirs, size_t pathLength,
                           std::shared_ptr<const EnterTest> below) {
  // The CPUs and descriptors to spare are asked when the reading starts.
  if (subdirs.empty() || off_ || dirPath.empty()) return;
  if (!prefetch_ && !Start()) {
    off_ = true;
    return;
  }
  // A cycle starts: nothing announced in another still stands.
  if (depth == 0) prefetch_->Clear();
  targets_.resize(subdirs.size());
  for (size_t i = 0; i < subdirs.size(); ++i) {
    const DirEntry& entry = *subdirs[i];
    DirPrefetcher::Target& target = targets_[i];
    target.path.assign(dirPath);
    if (dirPath.back() != '/') target.path += '/';
    target.path += entry.name;
    target.id = entry.id;
    target.pathLength = pathLength + entry.name.size() + 1;
  }
  prefetch_->Ahead(depth, targets_, std::move(below));
}

bool PosixReadAhead::Take(size_t depth, const DirStamp& now, DirListing& out) {
  return prefetch_ && prefetch_->Take(depth, now, out);
}

void PosixReadAhead::Left(size_t depth) {
  if (prefetch_) prefetch_->Left(depth);
}

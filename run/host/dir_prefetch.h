// Reads directories ahead of the walk on worker threads, so that the
// per-entry status and attribute reads of the directories the walk enters
// next overlap with its own work. The walk stays sequential: once a
// directory's rules are known it says which subdirectories it will enter,
// in order (Ahead); after each step into one of them it asks for the
// listing (Take), and gets the one read ahead only when the directory is
// still as it was when it was read (same device, inode, modification and
// change time). Otherwise it reads the directory itself.
//
// With the announcement comes the walk's own test of which subdirectories
// it enters, valid below as long as a directory has no rules of its own: a
// worker that has read such a directory announces its subdirectories that
// pass, so that reading runs as far ahead as the bounds allow, and never
// into a directory the walk will not enter.
//
// Announced directories are kept in one list in the order the walk will
// enter them (depth first): workers read the first ones not yet taken, a
// few at a time, up to a bound on the listings held; a directory larger
// than a listing may be is left to the walk. A worker wakes another only
// when it leaves work behind, and wakes the walk only when the walk waits
// for that very directory; a listing changes hands by swapping its storage,
// with no lock per entry.
//
// This is the scheduling alone, with no call of the operating system: the
// threads and the reading are the host layer's. It starts the policy's
// number of threads, each running Work(), and at the end calls Stop() and
// joins them before the prefetcher goes. Its Reader is called on the
// workers only and must be safe to call from several threads at once.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "run/host/host.h"

// What a directory looked like when it was read: its identity and the
// times its content last changed, to the nanosecond.
struct DirStamp {
  DirId id;
  int64_t modified = 0;
  int64_t changed = 0;
  bool operator==(const DirStamp&) const = default;
};

// Every bound of the reading ahead, in one place. The host sets the number
// of workers from what it has to spare; the rest are the defaults below.
struct ReadAheadPolicy {
  // Threads that read, each running DirPrefetcher::Work. 0: nothing is
  // read ahead. The host gives one less than the CPUs it may run on, at
  // most maxWorkers, and no more than the descriptors it has to spare
  // besides walkDescriptors, since each worker holds one while it reads.
  unsigned workers = 0;
  unsigned maxWorkers = 4;
  // Descriptors kept for the walk besides those open when the reading
  // ahead starts: the directory it enters, a durvo.cnf, the next list file,
  // and one more.
  long walkDescriptors = 4;
  // Listings read and not yet taken, reads under way included.
  size_t listings = 128;
  // Entries in the listings read and not yet taken: a worker takes no more
  // directories to read while they hold this many.
  size_t entries = 32768;
  // Entries of one listing read ahead. A worker whose listing passes this
  // gives the directory back, and the walk reads it itself: what the workers
  // hold, listings under way included, stays within entries plus, for each
  // worker, a batch of listings this long (about 110 bytes an entry),
  // whatever the directories hold.
  size_t listingEntries = 4096;
  // The most directories the walk reads itself ahead of the workers while
  // it keeps catching up with them (fewer CPUs than it would need workers):
  // it reads those instead of waiting for them.
  size_t lead = 64;
  // Directories one worker takes at a time when there are plenty: fewer
  // trips to the lock, and the walk still gets the first of them first.
  size_t batch = 4;
  // Directories announced and not yet read, at most: a directory with a
  // hundred thousand subdirectories is read ahead in part.
  size_t maxQueued = 4096;
  // Entries a listing back in the pool keeps room for: a pool that kept the
  // room of the largest directories it ever saw would grow with the tree.
  size_t keptSlots = 32;
  // A worker's stack: little, since its buffers are the listing's own.
  size_t stackSize = 256 * 1024;
  // Under a limit of the address space, the room kept for the walk's own
  // growth, and the room counted for each worker (its stack, a batch of
  // listings of listingEntries, what the C library keeps for the thread):
  // workers are started only into room beyond the walk's.
  size_t walkRoom = 4 << 20;
  size_t workerRoom = 3 << 20;
  // File systems stamp changes with a clock that moves in steps. A
  // directory changed within a step of its read may change again with the
  // same times, so its listing read ahead is not kept: 3 s where the clock
  // counts whole seconds (two for FAT's modification time), 100 ms where it
  // counts finer. In nanoseconds.
  int64_t wholeSecondStep = 3000000000;
  int64_t fineStep = 100000000;
};

class DirPrefetcher {
 public:
  // A directory to read: where to find it, what must be found there, and
  // the length of its path from the walk's start (with its separator).
  struct Target {
    std::string path;
    DirId id;
    size_t pathLength = 0;
  };
  // Reads `target` into `out` with the stamp the directory had before its
  // entries were read; false when it cannot be read, is not the directory
  // meant, or its listing cannot be trusted, and as soon as the listing
  // passes the policy's listingEntries.
  using Reader = std::function<bool(const Target& target, DirListing& out, DirStamp& stamp)>;

  DirPrefetcher(const ReadAheadPolicy& policy, Reader reader);
  // Only once Stop() was called and every worker has returned from Work().
  ~DirPrefetcher();
  DirPrefetcher(const DirPrefetcher&) = delete;
  DirPrefetcher& operator=(const DirPrefetcher&) = delete;

  // A worker: reads what is announced until Stop() is called. Each of the
  // policy's workers runs it on a thread of its own.
  void Work();
  // Asks the workers to end: each returns from Work() once the read it has
  // under way is done. Nothing may be announced or taken afterwards.
  void Stop();

  // The walk, in its directory at depth `depth`, will enter `targets` in
  // this order (they are moved from); `below` (may be null) tells which
  // subdirectories of those it will enter. Replaces what was announced for
  // the directory before, unless that is the same.
  void Ahead(size_t depth, std::vector<Target>& targets, std::shared_ptr<const EnterTest> below);
  // The walk has stepped from its directory at depth `depth` into one of
  // the subdirectories announced there, and found it with stamp `now`. True
  // with the listing read ahead in `out`, when there is one of that very
  // directory as it still is; waits for a read under way. Announced
  // directories before it that the walk passed over are forgotten.
  bool Take(size_t depth, const DirStamp& now, DirListing& out);
  // The walk has left its directory at depth `depth`.
  void Left(size_t depth);
  // Forgets everything announced (the walk went elsewhere).
  void Clear();

 private:
  // Announced; taken by a worker; begun; read.
  enum class State { kQueued, kClaimed, kRunning, kDone };
  struct Job {
    Target target;
    size_t depth = 0;
    std::shared_ptr<const EnterTest> below;
    State state = State::kQueued;
    bool orphan = false;  // forgotten while a worker has it: recycled when done
    bool ok = false;
    DirStamp stamp;
    // From the pool while a worker has the job or it is read, so that only
    // that many listings hold entries, however many directories are
    // announced.
    std::unique_ptr<DirListing> listing;
    Job* prev = nullptr;  // in the list of everything announced
    Job* next = nullptr;
    Job* queuePrev = nullptr;  // in the queue of what no worker has taken
    Job* queueNext = nullptr;
    Job* made = nullptr;  // the one made before: every job, for the end
  };

  // Reads one job a worker has taken; the lock is held before and after.
  void Read(Job* job, std::unique_lock<std::mutex>& lock, std::vector<Target>& found);
  // The job's read itself, without the lock: its listing, and the
  // subdirectories of it that the walk's test enters.
  bool ReadListing(Job& job, DirStamp& stamp, std::vector<Target>& found);
  // A job read: handed to the walk, and what was found below it announced
  // right after it.
  void Finish(Job* job, bool ok, const DirStamp& stamp, std::vector<Target>& found);
  // The listings read or being read, and the entries read, within bounds.
  bool HasRoom() const;
  // How many more directories may be queued.
  size_t Room() const { return policy_.maxQueued - std::min(policy_.maxQueued, queued_); }
  Job* NewJob(Target& target, size_t depth, const std::shared_ptr<const EnterTest>& below);
  void Recycle(Job* job);
  std::unique_ptr<DirListing> NewListing();
  static size_t Entries(const Job* job) { return job->listing ? job->listing->size() : 0; }
  void Link(Job* job, Job* before);
  void Unlink(Job* job);
  void Enqueue(Job* job, Job* before);
  void Dequeue(Job* job);
  // Takes a job out of the list: recycled, or left to its worker.
  void Forget(Job* job);
  // Forgets the jobs at the front deeper than `depth`: what was announced
  // within the walk's directory at that depth.
  void ForgetBelow(size_t depth);

  ReadAheadPolicy policy_;
  Reader reader_;
  std::mutex mutex_;
  std::condition_variable workReady_;  // workers wait here for something to read
  std::condition_variable jobDone_;    // the walk waits here for a read under way
  const Job* awaited_ = nullptr;       // the job the walk waits for
  Job list_;                           // the list's ends: list_.next is the first
  Job queue_;                          // the queue's ends, in the list's order
  size_t queued_ = 0;                  // jobs in the list that no worker has taken
  size_t running_ = 0;                 // jobs taken by a worker and not yet read
  size_t ready_ = 0;                   // jobs read and still in the list
  size_t readyEntries_ = 0;
  size_t idle_ = 0;  // workers waiting for work
  // How many of the first queued the workers leave to the walk: grows by a
  // batch each time the walk waits for a read, shrinks by one each time it
  // finds one done.
  size_t lead_ = 0;
  bool stopping_ = false;
  // Jobs and listings are reused, kept where recycling them allocates
  // nothing: a worker short of memory fails its read, never its bookkeeping.
  Job* lastMade_ = nullptr;
  Job* spare_ = nullptr;                                    // linked by `next`
  std::vector<std::unique_ptr<DirListing>> spareListings_;  // room for every listing
  // A batch's room for each worker, which takes the next when it starts.
  std::vector<Job*> batches_;
  size_t started_ = 0;
};

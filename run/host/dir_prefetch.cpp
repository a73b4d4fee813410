#include "run/host/dir_prefetch.h"

#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

// Directories one worker takes at a time when there are plenty: fewer trips
// to the lock, and the walk still gets the first of them first.
constexpr size_t kBatch = 4;
// Directories announced and not yet read, at most: a directory with a
// hundred thousand subdirectories is read ahead in part.
constexpr size_t kMaxQueued = 4096;
// Entries a listing back in the pool keeps room for.
constexpr size_t kKeptSlots = 32;
// A worker needs little stack: its buffers are the listing's own.
constexpr size_t kStackSize = 256 * 1024;

}  // namespace

DirPrefetcher::DirPrefetcher(unsigned workers, Reader reader, Limits limits)
    : reader_(std::move(reader)), limits_(limits) {
  list_.prev = list_.next = &list_;
  queue_.queuePrev = queue_.queueNext = &queue_;
  if (limits_.listings == 0) limits_.listings = 1;
  // No more listings exist than workers may hold at once.
  spareListings_.reserve(limits_.listings);
  if (workers == 0) return;
  workerCount_ = workers;
  threads_.reserve(workers);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setstacksize(&attr, std::max<size_t>(kStackSize, PTHREAD_STACK_MIN));
  // Workers take no signals: a stop signal is the walk's to see, and a
  // command's wait is to be interrupted by it.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  bool failed = false;
  for (unsigned i = 0; i < workers; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &attr, &DirPrefetcher::Start, this) != 0) {
      failed = true;
      break;
    }
    threads_.push_back(thread);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (failed) {
    // A thread or memory limit: a process that short of room is better off
    // without the reading ahead altogether.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    workReady_.notify_all();
    for (pthread_t thread : threads_) pthread_join(thread, nullptr);
    threads_.clear();
  }
}

DirPrefetcher::~DirPrefetcher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  while (lastMade_ != nullptr) delete std::exchange(lastMade_, lastMade_->made);
}

thread_local bool DirPrefetcher::ownDescriptors_ = false;

void* DirPrefetcher::Start(void* self) {
#if defined(__linux__)
  // A table of descriptors of its own, emptied: the worker's opens take no
  // number from the walk's table, and once every worker has its own, the
  // walk's table is no longer shared, so that its calls on a descriptor
  // need not count references. Where that is refused, the tables stay one.
  if (unshare(CLONE_FILES) == 0) {
#if defined(SYS_close_range)
    syscall(SYS_close_range, 0u, ~0u, 0u);
#endif
    ownDescriptors_ = true;
  }
#endif
  static_cast<DirPrefetcher*>(self)->Work();
  return nullptr;
}

DirPrefetcher::Job* DirPrefetcher::NewJob(Target& target, size_t depth,
                                          const std::shared_ptr<const EnterTest>& below) {
  Job* job = spare_;
  if (job != nullptr) {
    spare_ = job->next;
  } else {
    job = new Job;
    job->made = lastMade_;
    lastMade_ = job;
  }
  job->target.path.swap(target.path);
  job->target.id = target.id;
  job->target.pathLength = target.pathLength;
  job->depth = depth;
  job->below = below;
  return job;
}

std::unique_ptr<DirListing> DirPrefetcher::NewListing() {
  if (spareListings_.empty()) return std::make_unique<DirListing>();
  std::unique_ptr<DirListing> listing = std::move(spareListings_.back());
  spareListings_.pop_back();
  return listing;
}

void DirPrefetcher::Recycle(Job* job) {
  if (job->listing) {
    // Kept with room for a directory of common size: a pool that kept the
    // room of the largest directories it ever saw would grow with the tree.
    job->listing->Release(kKeptSlots);
    spareListings_.push_back(std::move(job->listing));
  }
  // The walk's own levels share the test's lists, so that its last
  // reference may go on any thread.
  job->below.reset();
  job->state = State::kQueued;
  job->orphan = false;
  job->ok = false;
  job->next = spare_;
  spare_ = job;
}

void DirPrefetcher::Link(Job* job, Job* before) {
  job->next = before;
  job->prev = before->prev;
  before->prev->next = job;
  before->prev = job;
}

void DirPrefetcher::Unlink(Job* job) {
  job->prev->next = job->next;
  job->next->prev = job->prev;
  job->prev = job->next = nullptr;
}

void DirPrefetcher::Enqueue(Job* job, Job* before) {
  job->queueNext = before;
  job->queuePrev = before->queuePrev;
  before->queuePrev->queueNext = job;
  before->queuePrev = job;
  ++queued_;
}

void DirPrefetcher::Dequeue(Job* job) {
  job->queuePrev->queueNext = job->queueNext;
  job->queueNext->queuePrev = job->queuePrev;
  job->queuePrev = job->queueNext = nullptr;
  --queued_;
}

void DirPrefetcher::Forget(Job* job) {
  Unlink(job);
  switch (job->state) {
    case State::kQueued:
      Dequeue(job);
      Recycle(job);
      break;
    case State::kClaimed:
    case State::kRunning:
      job->orphan = true;
      break;
    case State::kDone:
      --ready_;
      readyEntries_ -= Entries(job);
      Recycle(job);
      break;
  }
}

void DirPrefetcher::ForgetBelow(size_t depth) {
  while (list_.next != &list_ && list_.next->depth > depth) Forget(list_.next);
}

bool DirPrefetcher::HasRoom() const {
  return running_ + ready_ < limits_.listings && readyEntries_ < limits_.entries;
}

void DirPrefetcher::Ahead(size_t depth, std::vector<Target>& targets,
                          std::shared_ptr<const EnterTest> below) {
  if (threads_.empty()) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A worker that read this directory ahead may have announced just this.
    bool same = true;
    size_t matched = 0;
    for (Job* job = list_.next; job != &list_ && job->depth > depth; job = job->next) {
      if (job->depth != depth + 1) continue;
      if (matched == targets.size() || job->target.id != targets[matched].id) {
        same = false;
        break;
      }
      ++matched;
    }
    if (!same || matched != targets.size()) {
      ForgetBelow(depth);
      const size_t count = std::min(targets.size(), kMaxQueued - std::min(kMaxQueued, queued_));
      // Ahead of everything: the walk enters these before anything else
      // announced.
      Job* first = list_.next;
      Job* firstQueued = queue_.queueNext;
      for (size_t i = 0; i < count; ++i) {
        Job* job = NewJob(targets[i], depth + 1, below);
        Link(job, first);
        Enqueue(job, firstQueued);
      }
      wake = count > 0 && idle_ > 0 && queued_ > lead_ && HasRoom();
    }
  }
  // One worker; it wakes the next when it leaves work behind.
  if (wake) workReady_.notify_one();
}

bool DirPrefetcher::Take(size_t depth, const DirStamp& now, DirListing& out) {
  std::unique_lock<std::mutex> lock(mutex_);
  Job* job = list_.next;
  while (job != &list_ && job->depth > depth &&
         !(job->depth == depth + 1 && job->target.id == now.id)) {
    job = job->next;
  }
  if (job == &list_ || job->depth <= depth) return false;
  // Those before it could not be entered: they are not asked for again,
  // nor what was announced below them.
  while (list_.next != job) Forget(list_.next);
  bool taken = false;
  if (job->state == State::kQueued || job->state == State::kClaimed) {
    // Not begun: reading it here is as quick as waiting for a worker, or
    // quicker than waiting behind the rest of its batch.
    Forget(job);
  } else {
    if (job->state == State::kRunning) {
      awaited_ = job;
      jobDone_.wait(lock, [job] { return job->state == State::kDone; });
      awaited_ = nullptr;
      // Caught up: leave the workers a few more to get ahead with.
      lead_ = std::min(limits_.lead, lead_ + kBatch);
    } else if (lead_ > 0) {
      --lead_;
    }
    taken = job->ok && job->stamp == now;
    Unlink(job);
    --ready_;
    readyEntries_ -= Entries(job);
    if (taken) out.Swap(*job->listing);
    Recycle(job);
    // What a worker announced from a listing the walk does not use is not
    // what the walk will enter.
    if (!taken) ForgetBelow(depth + 1);
  }
  // Room again for workers that stopped at the bound; only once a batch's
  // worth is free, so that a full pipeline is not woken per directory.
  const bool wake = idle_ > 0 && queued_ > lead_ &&
                    running_ + ready_ + kBatch <= limits_.listings &&
                    readyEntries_ < limits_.entries;
  lock.unlock();
  if (wake) workReady_.notify_one();
  return taken;
}

void DirPrefetcher::Left(size_t depth) {
  std::lock_guard<std::mutex> lock(mutex_);
  ForgetBelow(depth);
}

void DirPrefetcher::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (list_.next != &list_) Forget(list_.next);
}

void DirPrefetcher::Work() {
  Job* batch[kBatch];
  std::vector<Target> found;  // subdirectories to announce, room reused
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_) return;
    // A share of what is queued, so that idle workers get some too; the
    // first in the list are the ones the walk needs first.
    const size_t open = queued_ > lead_ ? queued_ - lead_ : 0;
    const size_t share = std::clamp<size_t>(open / workerCount_, 1, kBatch);
    Job* job = queue_.queueNext;
    for (size_t i = 0; i < lead_ && job != &queue_; ++i) job = job->queueNext;
    size_t count = 0;
    while (job != &queue_ && count < share && HasRoom()) {
      Job* next = job->queueNext;
      Dequeue(job);
      job->state = State::kClaimed;
      ++running_;
      batch[count++] = job;
      job = next;
    }
    if (count == 0) {
      ++idle_;
      workReady_.wait(lock);
      --idle_;
      continue;
    }
    if (idle_ > 0 && queued_ > lead_ && HasRoom()) workReady_.notify_one();
    for (size_t i = 0; i < count; ++i) Read(batch[i], lock, found);
  }
}

void DirPrefetcher::Read(Job* job, std::unique_lock<std::mutex>& lock, std::vector<Target>& found) {
  if (job->orphan || stopping_) {
    // Forgotten (or the end came) before it was begun.
    --running_;
    Recycle(job);
    return;
  }
  job->state = State::kRunning;
  DirStamp stamp;
  bool ok = false;
  found.clear();
  try {
    if (!job->listing) job->listing = NewListing();
  } catch (const std::exception&) {
    // No room for a listing: the walk reads this directory itself.
  }
  lock.unlock();
  try {
    if (job->listing) ok = reader_(job->target, *job->listing, stamp);
    const EnterTest* below = job->below.get();
    if (ok && below != nullptr && !below->OwnRules(*job->listing)) {
      const DirListing& entries = *job->listing;
      for (size_t i = 0; i < entries.size(); ++i) {
        const DirEntry& entry = entries[i];
        if (!below->Enters(entry, job->target.pathLength)) continue;
        Target& target = found.emplace_back();
        target.path.reserve(job->target.path.size() + 1 + entry.name.size());
        target.path.assign(job->target.path);
        target.path += '/';
        target.path += entry.name;
        target.id = entry.id;
        target.pathLength = job->target.pathLength + entry.name.size() + 1;
      }
    }
  } catch (const std::exception&) {
    // Out of memory in a worker: the walk reads this directory itself.
    ok = false;
    found.clear();
  }
  if (!ok && job->listing) job->listing->Reset();
  lock.lock();
  --running_;
  if (job->orphan) {
    Recycle(job);
    return;
  }
  job->state = State::kDone;
  job->ok = ok;
  job->stamp = stamp;
  ++ready_;
  readyEntries_ += Entries(job);
  // Its subdirectories come right after it: the walk enters them before
  // anything that follows it in the list.
  const size_t count = std::min(found.size(), kMaxQueued - std::min(kMaxQueued, queued_));
  if (count > 0) {
    Job* after = job->next;
    Job* queuedAfter = after;
    while (queuedAfter != &list_ && queuedAfter->state != State::kQueued) {
      queuedAfter = queuedAfter->next;
    }
    if (queuedAfter == &list_) queuedAfter = &queue_;
    try {
      for (size_t i = 0; i < count; ++i) {
        Job* child = NewJob(found[i], job->depth + 1, job->below);
        Link(child, after);
        Enqueue(child, queuedAfter);
      }
    } catch (const std::exception&) {
      // Out of memory: the walk announces the rest itself.
    }
  }
  if (awaited_ == job) jobDone_.notify_one();
}

#include "run/host/dir_prefetch.h"

#include <algorithm>
#include <exception>
#include <utility>

DirPrefetcher::DirPrefetcher(const ReadAheadPolicy& policy, Reader reader)
    : policy_(policy), reader_(std::move(reader)) {
  list_.prev = list_.next = &list_;
  queue_.queuePrev = queue_.queueNext = &queue_;
  if (policy_.listings == 0) policy_.listings = 1;
  if (policy_.batch == 0) policy_.batch = 1;
  // No more listings exist than workers may hold at once.
  spareListings_.reserve(policy_.listings);
  batches_.resize(policy_.workers * policy_.batch);
}

DirPrefetcher::~DirPrefetcher() {
  while (lastMade_ != nullptr) delete std::exchange(lastMade_, lastMade_->made);
}

void DirPrefetcher::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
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
    // Kept with room for a directory of common size.
    job->listing->Release(policy_.keptSlots);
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
  return running_ + ready_ < policy_.listings && readyEntries_ < policy_.entries;
}

void DirPrefetcher::Ahead(size_t depth, std::vector<Target>& targets,
                          std::shared_ptr<const EnterTest> below) {
  if (policy_.workers == 0) return;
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
      const size_t count = std::min(targets.size(), Room());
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
      lead_ = std::min(policy_.lead, lead_ + policy_.batch);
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
                    running_ + ready_ + policy_.batch <= policy_.listings &&
                    readyEntries_ < policy_.entries;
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
  std::vector<Target> found;  // subdirectories to announce, room reused
  std::unique_lock<std::mutex> lock(mutex_);
  if (started_ == policy_.workers) return;  // more threads than the policy's workers
  Job** batch = batches_.data() + started_++ * policy_.batch;
  for (;;) {
    if (stopping_) return;
    // A share of what is queued, so that idle workers get some too; the
    // first in the list are the ones the walk needs first.
    const size_t open = queued_ > lead_ ? queued_ - lead_ : 0;
    const size_t share = std::clamp<size_t>(open / policy_.workers, 1, policy_.batch);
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
  try {
    if (!job->listing) job->listing = NewListing();
  } catch (const std::exception&) {
    // No room for a listing: the walk reads this directory itself.
  }
  lock.unlock();
  DirStamp stamp;
  const bool ok = ReadListing(*job, stamp, found);
  lock.lock();
  --running_;
  if (job->orphan) {
    Recycle(job);
    return;
  }
  Finish(job, ok, stamp, found);
}

bool DirPrefetcher::ReadListing(Job& job, DirStamp& stamp, std::vector<Target>& found) {
  found.clear();
  if (!job.listing) return false;
  bool ok = false;
  try {
    ok = reader_(job.target, *job.listing, stamp);
    const EnterTest* below = job.below.get();
    if (ok && below != nullptr && !below->OwnRules(*job.listing)) {
      const DirListing& entries = *job.listing;
      for (size_t i = 0; i < entries.size(); ++i) {
        const DirEntry& entry = entries[i];
        if (!below->Enters(entry, job.target.pathLength)) continue;
        Target& target = found.emplace_back();
        target.path.reserve(job.target.path.size() + 1 + entry.name.size());
        target.path.assign(job.target.path);
        target.path += '/';
        target.path += entry.name;
        target.id = entry.id;
        target.pathLength = job.target.pathLength + entry.name.size() + 1;
      }
    }
  } catch (const std::exception&) {
    // Out of memory in a worker: the walk reads this directory itself.
    ok = false;
    found.clear();
  }
  if (!ok) job.listing->Reset();
  return ok;
}

void DirPrefetcher::Finish(Job* job, bool ok, const DirStamp& stamp, std::vector<Target>& found) {
  job->state = State::kDone;
  job->ok = ok;
  job->stamp = stamp;
  ++ready_;
  readyEntries_ += Entries(job);
  // Its subdirectories come right after it: the walk enters them before
  // anything that follows it in the list.
  const size_t count = std::min(found.size(), Room());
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

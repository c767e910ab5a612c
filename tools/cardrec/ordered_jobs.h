// Runs a recording's encoding jobs on the CPUs the process may use and hands their results back in the
// order the jobs were given, on the thread that gives them, so what is written never depends on which
// thread ran what. One job more than there are workers waits at a time, which bounds the memory they
// hold. A job's exception comes back in its place.
#pragma once

#include "worker_count.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace cardrec {

template <class Result> class OrderedJobs {
  public:
    using Job = std::function<Result()>;
    // Takes each result, in order; runs on the thread that calls Submit or Finish.
    using Take = std::function<void(Result&&)>;

    // At most `most` workers, fewer when fewer CPUs may be used.
    explicit OrderedJobs(Take take, int most = kMostWorkers);
    OrderedJobs(const OrderedJobs&) = delete;
    OrderedJobs& operator=(const OrderedJobs&) = delete;
    // Stops the workers; results not taken yet are dropped.
    ~OrderedJobs();

    // Queues a job, first taking the results that are ready; waits while too many jobs are unfinished.
    void Submit(Job job);
    // Waits for every job and takes the remaining results.
    void Finish();

  private:
    struct Slot {
        Job Work;
        Result Value;
        std::exception_ptr Failure;
        bool Started = false;
        bool Done = false;
    };
    void Work();
    // Takes finished results from the front; with `wait`, waits until the front one is finished.
    void TakeReady(std::unique_lock<std::mutex>& lock, bool wait);

    Take take_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Slot> slots_; // jobs not taken yet, in order
    std::size_t limit_ = 1;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// ------------------------------------------------------------------------------------------ internals
template <class Result> OrderedJobs<Result>::OrderedJobs(Take take, int most) : take_(std::move(take)) {
    const int workers = std::clamp(WorkerCount(), 1, std::max(1, most));
    limit_ = static_cast<std::size_t>(workers) + 1;
    for (int i = 0; i < workers; ++i) {
        try {
            workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break; // fewer threads, or none: Submit then runs jobs itself
        }
    }
}

template <class Result> OrderedJobs<Result>::~OrderedJobs() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

template <class Result> void OrderedJobs<Result>::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Slot* slot = nullptr;
        changed_.wait(lock, [&] {
            if (stopping_) return true;
            for (Slot& s : slots_)
                if (!s.Started) {
                    slot = &s;
                    return true;
                }
            return false;
        });
        if (stopping_) return;
        slot->Started = true;
        Job work = std::move(slot->Work);
        lock.unlock();
        Result result{};
        std::exception_ptr failure;
        try {
            result = work();
        } catch (...) {
            failure = std::current_exception();
        }
        work = nullptr; // frees what the job held before waiting for the lock
        lock.lock();
        // Slots are only removed once done, so the pointer still holds (a deque keeps elements in place
        // when others are added or removed at its ends).
        slot->Value = std::move(result);
        slot->Failure = failure;
        slot->Done = true;
        changed_.notify_all();
    }
}

template <class Result> void OrderedJobs<Result>::TakeReady(std::unique_lock<std::mutex>& lock, bool wait) {
    for (;;) {
        if (wait) changed_.wait(lock, [&] { return slots_.empty() || slots_.front().Done; });
        if (slots_.empty() || !slots_.front().Done) return;
        Slot slot = std::move(slots_.front());
        slots_.pop_front();
        lock.unlock();
        if (slot.Failure) {
            lock.lock();
            std::rethrow_exception(slot.Failure);
        }
        take_(std::move(slot.Value));
        lock.lock();
    }
}

template <class Result> void OrderedJobs<Result>::Submit(Job job) {
    if (workers_.empty()) {
        take_(job());
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    TakeReady(lock, false);
    while (slots_.size() >= limit_) {
        changed_.wait(lock, [&] { return slots_.front().Done; });
        TakeReady(lock, false);
    }
    slots_.push_back(Slot{std::move(job), Result{}, nullptr, false, false});
    changed_.notify_all();
}

template <class Result> void OrderedJobs<Result>::Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    TakeReady(lock, true);
}

} // namespace cardrec

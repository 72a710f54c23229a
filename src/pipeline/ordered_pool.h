// A fixed set of threads that run numbered tasks and hand their results to
// the calling thread strictly in task order, with at most `window` tasks
// claimed ahead of the one the caller waits for, so that memory stays
// bounded by a few tasks however many there are. The calling thread never
// blocks for longer than it asks, so it can take interrupts between waits.
#ifndef MORVANE_PIPELINE_ORDERED_POOL_H
#define MORVANE_PIPELINE_ORDERED_POOL_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What a task leaves for the caller; each kind of pool derives its own.
struct PoolResult {
    virtual ~PoolResult() {}
};

class OrderedPool {
public:
    // run(task, worker) computes task `task` on thread `worker` (0-based)
    // and returns its result; it may throw (std::bad_alloc), which becomes
    // a null result in that task's place. `cancelled` tells a long task to
    // stop early: its result is then never delivered.
    typedef std::function<std::unique_ptr<PoolResult>(int task, int worker)> Job;

    OrderedPool(int tasks, int threads, int window, Job run);
    // Cancels and joins: no thread outlives the pool.
    ~OrderedPool();

    enum Wait { ready, notYet, finished };
    // Waits at most `millis` for the next task in order. `ready`: its
    // result is in *out (null when the task threw). `finished`: every task
    // has been handed over.
    Wait next(int millis, std::unique_ptr<PoolResult>* out);

    // Stops claiming tasks and joins every thread (idempotent).
    void cancel();

    bool cancelled() const { return stop_.load(std::memory_order_relaxed); }

    int threads() const { return (int)workers_.size(); }

private:
    void work(int worker);

    const int tasks_;
    const int window_;
    Job run_;
    std::mutex mutex_;
    std::condition_variable claimable_; // workers: a task may be claimed
    std::condition_variable delivered_; // caller: a result came in
    int claimed_;                       // tasks claimed so far
    int head_;                          // the next task to hand over
    std::vector<std::unique_ptr<PoolResult>> slots_; // by task % window
    std::vector<char> done_;                        // by task % window
    std::atomic<bool> stop_;
    std::vector<std::thread> workers_;
};

#endif

// A prepared scan run on a pool of threads: each task (a run of slabs)
// read, fitted, formatted and compressed on a worker; the finished blocks
// appended to the results file by the calling thread, gene by gene in scan
// order, whatever the thread count. The calling thread drives it in short
// steps, between which it is free to take interrupts and report progress.
#ifndef MORVANE_PIPELINE_SCAN_ENGINE_H
#define MORVANE_PIPELINE_SCAN_ENGINE_H

#include "ordered_pool.h"
#include "slab_job.h"
#include "../files/block_file.h"
#include "../genotypes/slab_source.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// What the engine owns of a plan: the arrays a ScanPlan points into that
// did not come from R (R's own stay alive beside the engine).
struct ScanPlanStore {
    ScanPlan plan;
    std::vector<TextRef> geneIds;
    std::vector<SampleGroup> groups;
    std::vector<ScanTask> tasks;
    std::vector<std::string> queries;
    std::vector<TextRef> variantNames[4]; // id, chrom, ref, alt
};

struct ScanProgress {
    int tasksDone = 0;
    int feedUpTo = 0;   // a fed source's tasks up to here may be claimed
    double rows = 0;
    bool finished = false;
    ScanError error;    // the first failure, in task order
    int failedTask = -1;
};

struct ScanTotals {
    double rows = 0;
    double written = 0;   // rows kept by the nominal cut
    double blocks = 0;    // blocks of rows appended (gzip members, when compressed)
    double leftOut = 0;
    double skipped[skipReasonCount] = {0};
    double undefinedAfc = 0;
    double skippedRecords = 0;
    double bytes = 0;
};

class ScanEngine {
public:
    // Takes the store and the source; writes `header` first. Threads start
    // at once.
    ScanEngine(std::unique_ptr<ScanPlanStore> store, std::unique_ptr<SlabSource> source,
               int threads, FitKind fit, const char* path, const void* header,
               std::size_t headerBytes, FedSource* fed = nullptr);
    ~ScanEngine();

    // Hands over the tasks finished in order within `millis`, appending
    // their blocks; stops at the first failure (the rest is cancelled).
    void step(int millis, ScanProgress* progress);
    // Appends `trailer` when no row was written, and closes the file; false with the failure in
    // *error (the file is then not to be kept).
    bool finish(const void* trailer, std::size_t trailerBytes, ScanError* error);
    // Cancels the workers and closes the file; nothing runs afterwards.
    void stop();
    // Hands task `task`'s genotypes to a fed source; false when the source
    // is not fed.
    bool feed(int task, SlabGenotypes&& g);

    const ScanTotals& totals() const { return totals_; }
    const ScanPlan& plan() const { return store_->plan; }
    int threads() const { return pool_ ? pool_->threads() : 0; }

private:
    struct TaskResult : PoolResult {
        SlabOutput slab;
        ScanError error;
    };
    struct Worker {
        SlabGenotypes genotypes;
        SlabWorker slab;
    };

    std::unique_ptr<PoolResult> runTask(int task, int worker);
    void consume(int task, TaskResult* result);
    void emitFinishedGenes(int task);

    std::unique_ptr<ScanPlanStore> store_;
    std::unique_ptr<SlabSource> source_;
    FedSource* fed_ = nullptr;   // source_, when R feeds it
    int window_ = 1;
    std::vector<Worker> workers_;
    std::vector<int> lastTask_;                      // by study row
    std::vector<std::vector<std::string>> pending_;  // by study row - firstRow
    int nextGene_;
    int checks_ = 0;   // the first pool tasks, which check the file whole
    int checked_ = 0;
    BlockFile file_;
    ScanTotals totals_;
    ScanProgress progress_;
    std::atomic<bool> cancel_;
    std::unique_ptr<OrderedPool> pool_;
};

#endif

// The engine (see scan_engine.h). The pool hands tasks over in order, so
// the blocks of each gene arrive in slab order; a gene is written once the
// last task holding it and every gene before it are in (as R/slabs.R
// geneOrder() does), which makes the file the same for every thread count.
#include "../exact_math.h"
#include "scan_engine.h"

#include <chrono>

namespace {
// Tasks claimed ahead of the one written next, per thread: enough to keep
// every thread busy while one task runs long, few enough to bound memory.
const int tasksAheadPerThread = 4;
// More while the whole file is checked beside the tasks: the check must
// pass before the first task is handed over, and the threads stay busy
// meanwhile.
const int tasksAheadOfCheck = 256;
}

ScanEngine::ScanEngine(std::unique_ptr<ScanPlanStore> store,
                       std::unique_ptr<SlabSource> source, int threads, FitKind fit,
                       const char* path, const void* header, std::size_t headerBytes,
                       FedSource* fed)
    : store_(std::move(store)), source_(std::move(source)), fed_(fed),
      workers_((std::size_t)(threads < 1 ? 1 : threads)), nextGene_(0), cancel_(false)
{
    const ScanPlan& plan = store_->plan;
    for (Worker& w : workers_) {
        w.slab.fitter = newPairFitter(fit);
        w.slab.cancel = &cancel_;
    }
    lastTask_.assign((std::size_t)plan.nGenes, -1);
    // Later tasks overwrite earlier ones: with task 0 on genes 3 to 5 and task 1 on genes 5 to 8,
    // gene 5 waits for task 1. A gene in no task keeps -1 and so holds up none after it.
    for (int t = 0; t < plan.nTasks; ++t)
        for (int g = plan.tasks[t].firstGene; g <= plan.tasks[t].lastGene; ++g) lastTask_[g] = t;
    nextGene_ = plan.firstRow;
    pending_.resize((std::size_t)(plan.lastRow >= plan.firstRow ? plan.lastRow - plan.firstRow + 1 : 0));
    // On failure pool_ stays null and the run counts as finished, so step() just copies the error
    // out.
    if (!file_.open(path) || !file_.append(header, headerBytes)) {
        progress_.error.code = failWrite;
        progress_.error.detail = file_.error();
        progress_.finished = true;
        return;
    }
    checks_ = source_->wholeFileChecks((int)workers_.size());
    window_ = tasksAheadPerThread * (int)workers_.size() + (checks_ ? tasksAheadOfCheck : 0);
    // Threads start in this constructor and may call runTask() at once, so store_, source_,
    // workers_ and checks_ must be set before it. Four threads give a window of 16, or 272 when
    // there are checks.
    pool_.reset(new OrderedPool(plan.nTasks + checks_, (int)workers_.size(), window_,
                                [this](int task, int worker) { return runTask(task, worker); }));
}

ScanEngine::~ScanEngine()
{
    stop();
}

std::unique_ptr<PoolResult> ScanEngine::runTask(int task, int worker)
{
    std::unique_ptr<TaskResult> result(new TaskResult());
    if (task < checks_) {
        source_->checkWholeFile(task, &result->error);
        return std::move(result);
    }
    // The checks take the first pool numbers: with checks_ at 2, pool task 5 is scan task 3.
    task -= checks_;
    Worker& w = workers_[(std::size_t)worker];
    const ScanTask& t = store_->plan.tasks[task];
    if (!source_->read(t, worker, &w.genotypes, &result->error)) return std::move(result);
    // A false return once cancel_ is set is no error, since the job was told to stop; otherwise it
    // is recorded as lack of memory.
    if (!runSlabJob(store_->plan, task, w.genotypes, &w.slab, &result->slab) &&
        !cancel_.load())
        result->error.code = failMemory;
    return std::move(result);
}

void ScanEngine::step(int millis, ScanProgress* progress)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    while (pool_ && !progress_.finished) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        std::unique_ptr<PoolResult> result;
        // Past the deadline the wait is 0, which still takes a result that is already in; the loop
        // then ends at the first task that is not ready.
        const OrderedPool::Wait w = pool_->next(left > 0 ? (int)left : 0, &result);
        if (w == OrderedPool::finished) {
            progress_.finished = true;
            break;
        }
        if (w == OrderedPool::notYet) break;
        const int task = progress_.tasksDone;
        TaskResult* r = static_cast<TaskResult*>(result.get());
        if (!r) {
            progress_.error.code = failMemory;
        } else if (r->error.code != failNone) {
            progress_.error = r->error;
        } else if (checked_ < checks_) {
            ++checked_;
            continue;
        } else {
            consume(task, r);
        }
        if (progress_.error.code != failNone) {
            // A failed check belongs to no scan task, hence -1. A failed append inside consume()
            // also arrives here and is put down to the task just received.
            progress_.failedTask = checked_ < checks_ ? -1 : task;
            progress_.finished = true;
            cancel_.store(true);
            pool_->cancel();
            break;
        }
        ++progress_.tasksDone;
    }
    // Claims run at most window_ ahead: with 10 tasks done, a window of 16 and 100 tasks, only
    // tasks below 26 may be claimed.
    const int upTo = progress_.tasksDone + window_;
    progress_.feedUpTo = upTo < store_->plan.nTasks ? upTo : store_->plan.nTasks;
    *progress = progress_;
}

bool ScanEngine::feed(int task, SlabGenotypes&& g)
{
    if (!fed_) return false;
    fed_->feed(task, std::move(g));
    return true;
}

void ScanEngine::consume(int task, TaskResult* r)
{
    SlabOutput& s = r->slab;
    const int firstRow = store_->plan.firstRow;
    // Tasks arrive in order, so pushing at the back keeps the blocks of a gene that spans tasks in
    // order. With firstRow 10, gene 12 goes to pending_[2].
    for (ResultsBlock& b : s.blocks) pending_[(std::size_t)(b.gene - firstRow)].push_back(std::move(b.bytes));
    totals_.rows += s.rows;
    totals_.written += s.written;
    totals_.leftOut += s.leftOut;
    for (int k = 0; k < skipReasonCount; ++k) totals_.skipped[k] += s.skipped[k];
    totals_.undefinedAfc += s.undefinedAfc;
    totals_.skippedRecords += (double)s.skippedRecords;
    progress_.rows = totals_.rows;
    emitFinishedGenes(task);
}

void ScanEngine::emitFinishedGenes(int task)
{
    const ScanPlan& plan = store_->plan;
    // Stops at the first gene still waiting for a task, even when later genes are complete.
    while (nextGene_ <= plan.lastRow && lastTask_[(std::size_t)nextGene_] <= task) {
        std::vector<std::string>& blocks = pending_[(std::size_t)(nextGene_ - plan.firstRow)];
        for (const std::string& b : blocks) {
            if (!file_.append(b.data(), b.size())) {
                progress_.error.code = failWrite;
                progress_.error.detail = file_.error();
                return;
            }
            totals_.blocks += 1;
        }
        // The swap gives back the list's own storage too, which clear() would keep.
        std::vector<std::string>().swap(blocks);
        ++nextGene_;
    }
}

bool ScanEngine::finish(const void* trailer, std::size_t trailerBytes, ScanError* error)
{
    // Remaining tasks are cancelled, not waited for, so step() must have reported the run finished
    // before this is called.
    stop();
    if (progress_.error.code == failNone && trailerBytes && totals_.written == 0 &&
        !file_.append(trailer, trailerBytes)) {
        progress_.error.code = failWrite;
        progress_.error.detail = file_.error();
    }
    // close() is tested first so that it runs even after an earlier failure, whose error is kept.
    if (!file_.close() && progress_.error.code == failNone) {
        progress_.error.code = failWrite;
        progress_.error.detail = file_.error();
    }
    totals_.bytes = file_.bytes();
    *error = progress_.error;
    return progress_.error.code == failNone;
}

void ScanEngine::stop()
{
    // The flag and the source come before the pool, whose cancel() joins the threads and so waits
    // for a worker still busy. finish() and the destructor both call this, so it must bear running
    // twice.
    cancel_.store(true);
    if (source_) source_->cancel();
    if (pool_) pool_->cancel();
}

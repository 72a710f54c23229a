// Genotype sources whose variants R has already named (slab_source.h): an
// in-memory matrix, and a PLINK 1 .bed file read row by row with pread(),
// which many threads may call on one descriptor at once.
#include "../exact_math.h"
#include "slab_source.h"

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Appends one entry per task row, so the caller clears *g first. The TextRefs are copied with
// their pointers, not the bytes: the table's strings must outlive *g.
void copyNames(const VariantTable& v, const ScanTask& task, SlabGenotypes* g)
{
    for (int k = 0; k < task.nSites; ++k) {
        const int s = task.sites[k];
        g->id.push_back(v.id[s]);
        g->chrom.push_back(v.chrom[s]);
        g->ref.push_back(v.ref[s]);
        g->alt.push_back(v.alt[s]);
        g->pos.push_back(v.pos[s]);
    }
}

// Copies whole columns out of the caller's matrix. It keeps the table's pointers and the dosage
// pointer without owning them, and read() changes no member, so workers need no lock.
class MatrixSource : public SlabSource {
public:
    MatrixSource(const VariantTable& v, const double* dosage, int n)
        : v_(v), dosage_(dosage), n_(n) {}

    bool read(const ScanTask& task, int, SlabGenotypes* g, ScanError*) override
    {
        g->clear(n_);
        copyNames(v_, task, g);
        // Widened before multiplying, since variants times samples can exceed an int.
        g->dosage.resize((std::size_t)task.nSites * (std::size_t)n_);
        for (int k = 0; k < task.nSites; ++k)
            std::memcpy(g->dosage.data() + (std::size_t)k * n_,
                        dosage_ + (std::size_t)task.sites[k] * n_, (std::size_t)n_ * sizeof(double));
        return true;
    }

private:
    VariantTable v_;
    const double* dosage_;
    int n_;
};

// All workers share one descriptor: pread() takes its own offset and moves no file position, and
// each read has its own row buffer.
class BedSource : public SlabSource {
public:
    // A row packs four samples to a byte, rounded up: 5 samples take (5 + 3) / 4 = 2 bytes. A
    // failed open is only noted here, and each read() then reports it.
    BedSource(const VariantTable& v, const BedLayout& bed, int n, double na)
        : v_(v), bed_(bed), n_(n), na_(na),
          rowBytes_(((std::size_t)bed.fileSamples + 3) / 4), fd_(-1), openError_(0)
    {
        fd_ = ::open(bed.path, O_RDONLY | O_CLOEXEC);
        // Saved at once, because later calls may overwrite errno before a read reports it.
        if (fd_ < 0) openError_ = errno;
    }

    ~BedSource() override
    {
        if (fd_ >= 0) ::close(fd_);
    }

    bool read(const ScanTask& task, int, SlabGenotypes* g, ScanError* error) override
    {
        g->clear(n_);
        if (fd_ < 0) {
            error->code = failOpen;
            error->text = std::strerror(openError_);
            return false;
        }
        copyNames(v_, task, g);
        g->dosage.resize((std::size_t)task.nSites * (std::size_t)n_);
        std::vector<unsigned char> bytes(rowBytes_);
        // BEDMatrix's codes: 00 two copies of allele 1, 10 one, 11 none, 01
        // missing.
        const double value[4] = {2, na_, 1, 0};
        for (int k = 0; k < task.nSites; ++k) {
            const int site = task.sites[k];
            // Rows start after the 3 header bytes: with 2-byte rows, row 10 starts at 3 + 10 * 2 =
            // 23. The product is taken in double, so it cannot overflow an int.
            const off_t at = (off_t)(3 + (double)bed_.row[site] * (double)rowBytes_);
            std::size_t got = 0;
            // pread() may return fewer bytes than asked for, so the loop continues from got until
            // the row is whole; an interrupted call is repeated.
            while (got < rowBytes_) {
                const ssize_t r = ::pread(fd_, bytes.data() + got, rowBytes_ - got,
                                          at + (off_t)got);
                if (r < 0 && errno == EINTR) continue;
                // Zero means the file ended inside the row and leaves the text empty; a read error
                // has the same code but carries the system's message.
                if (r <= 0) {
                    error->code = failShortFile;
                    error->text = r < 0 ? std::strerror(errno) : "";
                    return false;
                }
                got += (std::size_t)r;
            }
            double* out = g->dosage.data() + (std::size_t)k * n_;
            const bool flip = bed_.flip[site] != 0;
            for (int i = 0; i < n_; ++i) {
                const int s = bed_.samples[i];
                // Samples fill a byte from its low bits up: sample 5 is in byte 1, shifted right
                // by 2.
                const int code = (bytes[(std::size_t)s >> 2] >> (2 * (s & 3))) & 3;
                const double d = value[code];
                // Code 1 keeps na_ itself rather than 2 - na_. Otherwise flipping turns 2 into 0
                // and leaves 1 as it is.
                out[i] = flip && code != 1 ? 2 - d : d;
            }
        }
        return true;
    }

private:
    VariantTable v_;
    BedLayout bed_;
    int n_;
    double na_;
    std::size_t rowBytes_;
    int fd_;
    int openError_;
};

// A hand-over keyed by task index: feed() stores a task's genotypes and the read() for that index
// takes them out, in whatever order tasks arrive. mutex_ guards both fed_ and cancelled_.
class QueueSource : public FedSource {
public:
    explicit QueueSource(int n) : n_(n), cancelled_(false) {}

    void feed(int task, SlabGenotypes&& g) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fed_[task] = std::move(g);
        }
        // Wakes every waiter, since each waits for its own index and a single wake-up could reach
        // the wrong one.
        arrived_.notify_all();
    }

    void cancel() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        arrived_.notify_all();
    }

    bool read(const ScanTask& task, int, SlabGenotypes* g, ScanError* error) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [&] { return cancelled_ || fed_.count(task.index); });
        // Tested first, so after cancel() even a task already fed fails.
        if (cancelled_) {
            error->code = failMemory;
            return false;
        }
        *g = std::move(fed_[task.index]);
        // Drops the emptied entry, so fed_ holds just the tasks still waiting to be read.
        fed_.erase(task.index);
        // The names now live in *g's own bytes.
        for (std::size_t k = 0; k < g->id.size(); ++k) {
            std::vector<TextRef>* columns[4] = {&g->id, &g->chrom, &g->ref, &g->alt};
            for (int c = 0; c < 4; ++c) {
                // Offsets go id, chrom, ref, alt for each variant: the ref of variant 2 is at
                // index 4 * 2 + 2 = 10. Pointers are set after the move because moving a string
                // may change where its bytes are.
                const std::size_t at = g->nameOffsets[4 * k + c];
                TextRef& ref = (*columns[c])[k];
                // A negative length marks a missing name: it becomes a null pointer, and the
                // length is set to 0 only after this test.
                ref.bytes = ref.length < 0 ? nullptr : g->names.data() + at;
                if (ref.length < 0) ref.length = 0;
            }
        }
        return true;
    }

private:
    int n_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<int, SlabGenotypes> fed_;
    bool cancelled_;
};

} // namespace

FedSource* newFedSource(int n)
{
    return new QueueSource(n);
}

SlabSource* newMatrixSource(const VariantTable& variants, const double* dosage, int n)
{
    return new MatrixSource(variants, dosage, n);
}

// The thread count is not needed, as one descriptor serves all workers.
SlabSource* newBedSource(const VariantTable& variants, const BedLayout& bed, int n,
                         double na, int)
{
    return new BedSource(variants, bed, n, na);
}

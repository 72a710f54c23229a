// Consecutive arrays carved out of one malloc'd block. The same calls first
// measure the block (with no block given) and then lay it out, so its size
// and its layout cannot disagree. Every array starts on an 8-byte boundary.
// In an AddressSanitizer build a poisoned gap follows each array, so that a
// run past an array's end is reported instead of landing in its neighbour.
#ifndef MORVANE_FIT_SCRATCH_BLOCK_H
#define MORVANE_FIT_SCRATCH_BLOCK_H

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define MORVANE_SCRATCH_GAPS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVANE_SCRATCH_GAPS 1
#endif
#endif

#ifdef MORVANE_SCRATCH_GAPS
#include <sanitizer/asan_interface.h>
const std::size_t scratchGapBytes = 64;
#else
const std::size_t scratchGapBytes = 0;
#endif

class ScratchBlock {
public:
    // With block null only measures; otherwise block holds size() bytes as
    // measured by the same sequence of calls.
    explicit ScratchBlock(void* block)
        : base_(static_cast<unsigned char*>(block)), used_(0),
          overflow_(false)
    {
    }

    double* doubles(std::size_t rows, std::size_t cols = 1)
    {
        return static_cast<double*>(take(rows, cols, sizeof(double)));
    }

    unsigned char* bytes(std::size_t count)
    {
        return static_cast<unsigned char*>(take(count, 1, 1));
    }

    // Bytes of all arrays so far, gaps included; 0 when a size_t cannot
    // hold them.
    std::size_t size() const { return overflow_ ? 0 : used_; }

private:
    static const std::size_t align = 8;

    void* take(std::size_t rows, std::size_t cols, std::size_t width)
    {
        const std::size_t room = SIZE_MAX - used_ - (align - 1) -
                                 scratchGapBytes;
        if (overflow_ || used_ > SIZE_MAX - (align - 1) - scratchGapBytes ||
            (cols && rows > room / cols / width)) {
            overflow_ = true;
            return nullptr;
        }
        const std::size_t start = used_;
        const std::size_t end = start + rows * cols * width;
        used_ = (end + align - 1) / align * align + scratchGapBytes;
        if (!base_) return nullptr;
#ifdef MORVANE_SCRATCH_GAPS
        // A block laid out again (a workspace bound anew to other sizes)
        // may hold an earlier layout's gaps where this array now lies.
        ASAN_UNPOISON_MEMORY_REGION(base_ + start, end - start);
        ASAN_POISON_MEMORY_REGION(base_ + end, used_ - end);
#endif
        return base_ + start;
    }

    unsigned char* base_;
    std::size_t used_;
    bool overflow_;
};

#endif

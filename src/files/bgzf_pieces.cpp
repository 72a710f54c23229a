// Block starts of a BGZF file (see bgzf_pieces.h). A block begins with a
// gzip header whose extra field holds the "BC" subfield: the block's size
// less one. A run of such headers, each where the one before ends, is taken
// as proof of a real block start: compressed bytes could show one header's
// pattern by chance, hardly several chained.
#include "bgzf_pieces.h"

#include <cstdio>
#include <cstring>

namespace {

// Headers that must chain from a candidate (or reach the end of the file).
const int chainLength = 4;
// A block is at most 64 KiB, so one starts within this reach of any offset.
const long reach = 2L * 65536L + 64L;

// The size of the block starting at `at`, or 0 when no block header is there.
long blockAt(std::FILE* f, std::int64_t at, std::int64_t fileSize)
{
    unsigned char head[12];
    if (at + 12 > fileSize || fseeko(f, (off_t)at, SEEK_SET) != 0 ||
        std::fread(head, 1, sizeof head, f) != sizeof head)
        return 0;
    if (head[0] != 0x1f || head[1] != 0x8b || head[2] != 8 || head[3] != 4) return 0;
    const unsigned xlen = head[10] | (unsigned)head[11] << 8;
    if (xlen < 6 || at + 12 + (std::int64_t)xlen > fileSize) return 0;
    std::vector<unsigned char> extra(xlen);
    if (std::fread(extra.data(), 1, xlen, f) != xlen) return 0;
    for (unsigned k = 0; k + 4 <= xlen;) {
        const unsigned slen = extra[k + 2] | (unsigned)extra[k + 3] << 8;
        if (k + 4 + slen > xlen) return 0;
        if (extra[k] == 'B' && extra[k + 1] == 'C' && slen == 2) {
            const long size = (long)(extra[k + 4] | (unsigned)extra[k + 5] << 8) + 1;
            return size >= 12 + (long)xlen + 8 && at + size <= fileSize ? size : 0;
        }
        k += 4 + slen;
    }
    return 0;
}

bool chainsFrom(std::FILE* f, std::int64_t at, std::int64_t fileSize)
{
    for (int k = 0; k < chainLength; ++k) {
        if (at == fileSize) return true;
        const long size = blockAt(f, at, fileSize);
        if (!size) return false;
        at += size;
    }
    return true;
}

// The first confirmed block start at or after `from`, or -1.
std::int64_t blockStartFrom(std::FILE* f, std::int64_t from, std::int64_t fileSize)
{
    std::vector<unsigned char> window((std::size_t)reach);
    if (fseeko(f, (off_t)from, SEEK_SET) != 0) return -1;
    const std::size_t got = std::fread(window.data(), 1, window.size(), f);
    for (std::size_t p = 0; p + 4 <= got; ++p) {
        if (window[p] != 0x1f || window[p + 1] != 0x8b || window[p + 2] != 8 || window[p + 3] != 4)
            continue;
        const std::int64_t at = from + (std::int64_t)p;
        if (chainsFrom(f, at, fileSize)) return at;
    }
    return -1;
}

} // namespace

std::vector<std::int64_t> bgzfPieceStarts(const char* path, int pieces)
{
    std::vector<std::int64_t> starts(1, 0);
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return starts;
    std::int64_t fileSize = -1;
    if (fseeko(f, 0, SEEK_END) == 0) fileSize = (std::int64_t)ftello(f);
    if (fileSize > 0 && chainsFrom(f, 0, fileSize)) {
        for (int k = 1; k < pieces; ++k) {
            std::int64_t from = fileSize / pieces * k;
            if (from <= starts.back()) from = starts.back() + 1;
            const std::int64_t at = blockStartFrom(f, from, fileSize);
            if (at < 0) break;
            // The last block is the empty end-of-file marker: nothing to cut.
            if (at + blockAt(f, at, fileSize) >= fileSize) break;
            starts.push_back(at);
        }
    }
    std::fclose(f);
    return starts;
}

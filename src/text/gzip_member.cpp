// Gzip members in memory, through zlib: results blocks compressed on the
// worker that made them. Members written one after another form one valid
// gzip file, so the blocks can simply be appended.
#include "gzip_member.h"

#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

// windowBits 15 + 16: the gzip wrapper; memLevel 8 is zlib's default.
bool initialise(z_stream* z, int level)
{
    z->zalloc = Z_NULL;
    z->zfree = Z_NULL;
    z->opaque = Z_NULL;
    return deflateInit2(z, level, Z_DEFLATED, 15 + 16, 8,
                        Z_DEFAULT_STRATEGY) == Z_OK;
}

// One member from a freshly initialised or reset state.
std::size_t compress(z_stream* z, const unsigned char* in, std::size_t n,
                     unsigned char* out, std::size_t capacity)
{
    // avail_in and avail_out are 32-bit: feed and drain in slices.
    const std::size_t slice = UINT_MAX;
    std::size_t consumed = 0, produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        const std::size_t inLeft = n - consumed, outLeft = capacity - produced;
        if (!outLeft) break;
        z->next_in = const_cast<unsigned char*>(in + consumed);
        z->avail_in = (uInt)(inLeft < slice ? inLeft : slice);
        z->next_out = out + produced;
        z->avail_out = (uInt)(outLeft < slice ? outLeft : slice);
        const uInt inGiven = z->avail_in, outGiven = z->avail_out;
        status = deflate(z, inLeft <= slice ? Z_FINISH : Z_NO_FLUSH);
        consumed += inGiven - z->avail_in;
        produced += outGiven - z->avail_out;
    }
    return status == Z_STREAM_END ? produced : 0;
}

} // namespace

std::size_t gzipMemberBound(std::size_t n)
{
    // zlib's bound for any compression parameters, plus the 18 bytes of
    // the gzip header and trailer. In size_t: zlib's own uLong is 32 bits
    // on some platforms.
    const std::size_t extra = n / 8 + n / 64 + 2 + 5 + 18;
    if (n > SIZE_MAX - extra) return 0;
    return n + extra;
}

std::size_t writeGzipMember(const unsigned char* in, std::size_t n, int level,
                            unsigned char* out, std::size_t capacity)
{
    z_stream z;
    if (!initialise(&z, level)) return 0;
    const std::size_t length = compress(&z, in, n, out, capacity);
    deflateEnd(&z);
    return length;
}

GzipMembers::GzipMembers() : state_(nullptr), engine_(gzipZlib) {}

GzipMembers::~GzipMembers() { end(); }

bool GzipMembers::begin(int level, GzipEngine engine)
{
    end();
    engine_ = engine;
    if (engine == gzipLibdeflate) {
        state_ = libdeflate_alloc_compressor(level);
        return state_ != nullptr;
    }
    z_stream* z = (z_stream*)std::malloc(sizeof(z_stream));
    if (!z) return false;
    if (!initialise(z, level)) {
        std::free(z);
        return false;
    }
    state_ = z;
    return true;
}

// deflateReset keeps the level, window and strategy, and starts the
// stream as deflateInit2 left it: the same bytes for the same input.
std::size_t GzipMembers::write(const unsigned char* in, std::size_t n,
                               unsigned char* out, std::size_t capacity)
{
    if (!state_) return 0;
    if (engine_ == gzipLibdeflate)
        return libdeflate_gzip_compress((libdeflate_compressor*)state_, in, n,
                                        out, capacity);
    z_stream* z = (z_stream*)state_;
    if (deflateReset(z) != Z_OK) return 0;
    return compress(z, in, n, out, capacity);
}

void GzipMembers::end()
{
    if (!state_) return;
    if (engine_ == gzipLibdeflate) {
        libdeflate_free_compressor((libdeflate_compressor*)state_);
        state_ = nullptr;
        return;
    }
    deflateEnd((z_stream*)state_);
    std::free(state_);
    state_ = nullptr;
}

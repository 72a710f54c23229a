// One gzip member in memory, through zlib: a results block compressed on
// the worker that made it. Members written one after another form one valid
// gzip file, so the blocks can simply be appended.
#include "gzip_member.h"

#include <zlib.h>

#include <climits>
#include <cstdint>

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
    z.zalloc = Z_NULL;
    z.zfree = Z_NULL;
    z.opaque = Z_NULL;
    // windowBits 15 + 16: the gzip wrapper; memLevel 8 is zlib's default.
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 0;
    // avail_in and avail_out are 32-bit: feed and drain in slices.
    const std::size_t slice = UINT_MAX;
    std::size_t consumed = 0, produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        const std::size_t inLeft = n - consumed, outLeft = capacity - produced;
        if (!outLeft) break;
        z.next_in = const_cast<unsigned char*>(in + consumed);
        z.avail_in = (uInt)(inLeft < slice ? inLeft : slice);
        z.next_out = out + produced;
        z.avail_out = (uInt)(outLeft < slice ? outLeft : slice);
        const uInt inGiven = z.avail_in, outGiven = z.avail_out;
        status = deflate(&z, inLeft <= slice ? Z_FINISH : Z_NO_FLUSH);
        consumed += inGiven - z.avail_in;
        produced += outGiven - z.avail_out;
    }
    deflateEnd(&z);
    return status == Z_STREAM_END ? produced : 0;
}

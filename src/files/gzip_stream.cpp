// Member-by-member check of a gzip file (see gzip_stream.h).
#include "gzip_stream.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const std::size_t inputBytes = 1 << 20;
const std::size_t outputBytes = 1 << 20;

GzipStreamStatus walk(std::FILE* file, unsigned char* in, unsigned char* out,
                      z_stream* z, GzipStreamFacts* facts)
{
    // Inside a member from its first byte until inflate reports its end;
    // the file may end only outside one.
    bool inside = false;
    for (;;) {
        if (z->avail_in == 0) {
            const std::size_t got = std::fread(in, 1, inputBytes, file);
            if (got == 0) {
                if (std::ferror(file)) return gzipReadFailed;
                return inside ? gzipTruncated : gzipComplete;
            }
            z->next_in = in;
            z->avail_in = (uInt)got;
        }
        inside = true;
        z->next_out = out;
        z->avail_out = (uInt)outputBytes;
        const int rc = inflate(z, Z_NO_FLUSH);
        facts->bytes += (double)(outputBytes - z->avail_out);
        if (rc == Z_STREAM_END) {
            // The trailer matched (zlib checks CRC and length in gzip
            // mode); whatever follows must be another whole member.
            facts->members += 1;
            inside = false;
            if (inflateReset(z) != Z_OK) return gzipCorrupt;
        } else if (rc == Z_MEM_ERROR) {
            return gzipNoMemory;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return gzipCorrupt;
        }
    }
}

}

GzipStreamStatus walkGzipStream(const char* path, GzipStreamFacts* facts)
{
    facts->members = 0;
    facts->bytes = 0;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return gzipCannotOpen;
    unsigned char* in = (unsigned char*)std::malloc(inputBytes);
    unsigned char* out = (unsigned char*)std::malloc(outputBytes);
    GzipStreamStatus status = gzipNoMemory;
    if (in && out) {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        // 16 + window bits: gzip members only, no zlib or raw streams.
        if (inflateInit2(&z, 16 + MAX_WBITS) == Z_OK) {
            status = walk(file, in, out, &z, facts);
            inflateEnd(&z);
        }
    }
    std::free(in);
    std::free(out);
    std::fclose(file);
    return status;
}

// One gzip member in memory (declarations).
#ifndef MORVANE_TEXT_GZIP_MEMBER_H
#define MORVANE_TEXT_GZIP_MEMBER_H

#include <cstddef>

// Room that always holds the member of n input bytes, or 0 when it does
// not fit in a size_t.
std::size_t gzipMemberBound(std::size_t n);

// Compresses in[0, n) at level 1-9 into out (capacity gzipMemberBound(n))
// as one complete gzip member; returns its length, or 0 when zlib fails
// (it could not obtain its working memory). zlib's memory is released
// before returning, whatever happened.
std::size_t writeGzipMember(const unsigned char* in, std::size_t n, int level,
                            unsigned char* out, std::size_t capacity);

#endif

// Gzip members in memory (declarations).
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

// Which deflate implementation makes a member: zlib (the bytes results
// files have always had), or libdeflate, which at level 1 compresses
// results text about 1.7 times as fast into members some 7% smaller
// (bench/results-writing.R).
enum GzipEngine { gzipZlib = 0, gzipLibdeflate = 1 };

// Many members in a row with one compressor state: with zlib, reset
// between them, so that each member's bytes are those writeGzipMember
// gives, without setting up and releasing zlib's working memory for every
// one. Between begin and end no R call may happen (the state is malloc'd).
class GzipMembers {
public:
    GzipMembers();
    ~GzipMembers();
    // false when the compressor cannot get its memory
    bool begin(int level, GzipEngine engine = gzipZlib);
    // One member of in[0, n) into out (capacity gzipMemberBound(n)); its
    // length, or 0 on failure.
    std::size_t write(const unsigned char* in, std::size_t n,
                      unsigned char* out, std::size_t capacity);
    void end();

private:
    GzipMembers(const GzipMembers&);
    GzipMembers& operator=(const GzipMembers&);
    void* state_;
    GzipEngine engine_;
};

#endif

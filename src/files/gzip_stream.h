// Whether a gzip file is complete: every member whole, its CRC and length
// as its trailer says, and nothing after the last one. R's reader and
// htslib both stop quietly at a cut end, and a file of several members
// (what `cat a.gz b.gz` makes, and what Morvane's own results files are)
// carries in its last trailer only the length of its last member.
#ifndef MORVANE_FILES_GZIP_STREAM_H
#define MORVANE_FILES_GZIP_STREAM_H

enum GzipStreamStatus {
    gzipComplete = 0,
    gzipCannotOpen = 1,
    gzipReadFailed = 2,
    gzipNoMemory = 3,
    gzipCorrupt = 4,     // bad header, data or trailer, or bytes after a member
    gzipTruncated = 5    // the file ends inside a member
};

struct GzipStreamFacts {
    double members;      // complete members read
    double bytes;        // their decompressed bytes
};

// Reads the file once, decompressing into scratch it frees before
// returning; allocates nothing that outlives the call.
GzipStreamStatus walkGzipStream(const char* path, GzipStreamFacts* facts);

#endif

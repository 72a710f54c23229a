// Data lines of a text file (see data_lines.h), in one pass through zlib's
// reader with a small state machine over the bytes.
#include "data_lines.h"

#include <zlib.h>

#include <cstdlib>

DataLinesStatus countDataLines(const char* path, double* lines)
{
    *lines = 0;
    gzFile file = gzopen(path, "rb");
    if (!file) return dataLinesCannotOpen;
    const unsigned size = 1u << 20;
    unsigned char* buffer = (unsigned char*)std::malloc(size);
    if (!buffer) {
        gzclose(file);
        return dataLinesReadFailed;
    }
    bool started = false;   // the current line has text
    bool counts = false;    // ... and it is a data line
    bool afterCr = false;   // the last byte ended a line with CR
    double count = 0;
    DataLinesStatus status = dataLinesCounted;
    for (;;) {
        const int got = gzread(file, buffer, size);
        if (got < 0) {
            status = dataLinesReadFailed;
            break;
        }
        if (got == 0) break;
        for (int i = 0; i < got; ++i) {
            const unsigned char c = buffer[i];
            if (afterCr) {
                afterCr = false;
                if (c == '\n') continue; // CRLF: one line end
            }
            if (c == '\n' || c == '\r') {
                if (started && counts) count += 1;
                started = false;
                afterCr = c == '\r';
            } else if (!started) {
                started = true;
                counts = c != '#' && c != '\0';
            }
        }
    }
    if (status == dataLinesCounted && started && counts) count += 1;
    std::free(buffer);
    gzclose(file);
    *lines = count;
    return status;
}

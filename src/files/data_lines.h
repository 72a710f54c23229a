// Counting the data lines of a text file, plain or gzip-compressed, as R's
// readLines() on a gzfile() connection splits it: LF, CR or CRLF ends a
// line, a last line without one counts, and a NUL ends a line's text. A
// data line is one whose text is not empty and does not begin with '#'.
#ifndef MORVANE_FILES_DATA_LINES_H
#define MORVANE_FILES_DATA_LINES_H

enum DataLinesStatus {
    dataLinesCounted = 0,
    dataLinesCannotOpen = 1,
    dataLinesReadFailed = 2
};

// Reads the file once through zlib (which reads a plain file as it is);
// allocates nothing that outlives the call.
DataLinesStatus countDataLines(const char* path, double* lines);

#endif

// A results file written by appending finished blocks, by the one thread
// that owns it. Every write is checked, and the file counts as written only
// when it closed cleanly at the size of everything appended: a short file
// is never reported as complete.
#ifndef MORVANE_FILES_BLOCK_FILE_H
#define MORVANE_FILES_BLOCK_FILE_H

#include <cstddef>

class BlockFile {
public:
    BlockFile() : fd_(-1), bytes_(0), error_(0) {}
    ~BlockFile();
    // Creates (or truncates) path; false with error() set when it cannot.
    bool open(const char* path);
    // False, with error() set, on the first write that fails; later calls
    // do nothing and stay false.
    bool append(const void* data, std::size_t length);
    // Closes the file and checks that it holds every byte appended.
    bool close();
    // errno of the failure (-1: the size did not match), 0 for none.
    int error() const { return error_; }
    double bytes() const { return (double)bytes_; }

private:
    int fd_;
    unsigned long long bytes_;
    int error_;
};

#endif

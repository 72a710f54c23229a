// The results file as blocks appended (see block_file.h): write(2) in a
// loop for short writes and interrupted calls, close(2) checked, and the
// size read back from the closed file.
#include "block_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int closeOnExec()
{
#ifdef O_CLOEXEC
    return O_CLOEXEC;
#else
    return 0;
#endif
}
}

// Closes without reporting a failure; only close() tells whether the file is whole.
BlockFile::~BlockFile()
{
    if (fd_ >= 0) ::close(fd_);
}

bool BlockFile::open(const char* path)
{
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | closeOnExec(), 0666);
    if (fd_ < 0) error_ = errno;
    return fd_ >= 0;
}

bool BlockFile::append(const void* data, std::size_t length)
{
    // The first error stays, so a later block can never follow a gap.
    if (error_ || fd_ < 0) {
        if (!error_) error_ = EBADF;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (length) {
        const ssize_t w = ::write(fd_, p, length);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk.
            error_ = w < 0 ? errno : ENOSPC;
            return false;
        }
        p += w;
        length -= (std::size_t)w;
        bytes_ += (unsigned long long)w;
    }
    return true;
}

bool BlockFile::close()
{
    if (fd_ < 0) {
        if (!error_) error_ = EBADF;
        return false;
    }
    struct stat st;
    // The size is taken while the descriptor is still open, and each errno is saved before the
    // next call can overwrite it.
    const bool sized = ::fstat(fd_, &st) == 0;
    const int sizeErrno = sized ? 0 : errno;
    const int closed = ::close(fd_);
    const int closeErrno = errno;
    // Cleared whatever close returned, so the destructor cannot close a reused descriptor.
    fd_ = -1;
    if (error_) return false;
    if (closed != 0) error_ = closeErrno;
    else if (!sized) error_ = sizeErrno;
    else if ((unsigned long long)st.st_size != bytes_) error_ = -1;
    return !error_;
}

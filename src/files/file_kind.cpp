// lstat() for the path itself, stat() for the file it leads to. Windows has
// no links to see and no inode numbers to compare.
#include "file_kind.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>

FileFacts fileFacts(const char* path)
{
    FileFacts facts = {fileAbsent, false, 0, 0};
#ifdef _WIN32
    struct _stat64 st;
    if (_stat64(path, &st) != 0) {
        facts.kind = (errno == ENOENT || errno == ENOTDIR) ? fileAbsent : fileUnknown;
        return facts;
    }
    facts.kind = (st.st_mode & _S_IFDIR) ? fileDirectory
               : (st.st_mode & _S_IFREG) ? fileRegular : fileOther;
#else
    struct stat st;
    if (lstat(path, &st) != 0) {
        facts.kind = (errno == ENOENT || errno == ENOTDIR) ? fileAbsent : fileUnknown;
        return facts;
    }
    facts.kind = S_ISLNK(st.st_mode) ? fileSymlink
               : S_ISDIR(st.st_mode) ? fileDirectory
               : S_ISREG(st.st_mode) ? fileRegular : fileOther;
    if (facts.kind == fileSymlink && stat(path, &st) != 0) return facts;
    facts.identified = true;
    facts.device = (std::uint64_t)st.st_dev;
    facts.inode = (std::uint64_t)st.st_ino;
#endif
    return facts;
}

// What a path names, looked at without following a final symbolic link,
// and which file it is: the output checks must tell a regular file from a
// link, a directory, a device or a pipe, and an input under another name,
// before anything is written.
#ifndef MORVANE_FILES_FILE_KIND_H
#define MORVANE_FILES_FILE_KIND_H

#include <cstdint>

enum FileKind {
    fileAbsent = 0,
    fileRegular = 1,
    fileDirectory = 2,
    fileSymlink = 3,
    fileOther = 4,      // device, pipe, socket
    fileUnknown = 5     // exists, but cannot be looked at
};

struct FileFacts {
    FileKind kind;      // of the path itself
    bool identified;    // device and inode below are those of the file the
                        // path leads to (through links)
    std::uint64_t device;
    std::uint64_t inode;
};

FileFacts fileFacts(const char* path);

#endif

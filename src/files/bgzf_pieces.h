// Where a BGZF file can be cut for threads that read it at once: block
// starts near equal shares of its compressed bytes, found by their headers
// alone (no index), each one confirmed by the chain of blocks after it.
#ifndef MORVANE_FILES_BGZF_PIECES_H
#define MORVANE_FILES_BGZF_PIECES_H

#include <cstdint>
#include <vector>

// Up to `pieces` increasing block starts, the first 0; just {0} when the
// file is not BGZF, cannot be read, or holds too few blocks to cut.
std::vector<std::int64_t> bgzfPieceStarts(const char* path, int pieces);

#endif

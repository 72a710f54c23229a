// Permutations of the samples drawn from a key made of the user's seed and
// the gene's identifier, one stream per permutation: permutation b of a gene
// is the same on every worker, backend and platform, whichever others were
// drawn before it and whatever the process's own random-number state.
#ifndef MORVANE_KERNELS_SEEDED_PERMUTATIONS_H
#define MORVANE_KERNELS_SEEDED_PERMUTATIONS_H

#include <cstddef>
#include <cstdint>

// The key of one gene's permutations: the seed mixed with a hash of the
// identifier's bytes.
std::uint64_t permutationKey(int seed, const char* id, std::size_t length);

// Writes permutation `index` (0-based) of 0 .. n-1 for `key` into perm
// (n ints): a Fisher-Yates shuffle with unbiased bounded draws.
void drawPermutation(std::uint64_t key, std::int64_t index, int n, int* perm);

#endif

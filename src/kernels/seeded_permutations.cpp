// Seeded permutations in integer arithmetic only, so the same key gives the
// same permutation everywhere: SplitMix64 for the stream, FNV-1a for the
// identifier, and bounded draws by multiply-and-reject (no modulo bias).
#include "seeded_permutations.h"

namespace {

const std::uint64_t golden = 0x9E3779B97F4A7C15ULL;

std::uint64_t mix64(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

struct Stream {
    std::uint64_t state;

    std::uint32_t next32()
    {
        state += golden;
        return (std::uint32_t)(mix64(state) >> 32);
    }

    // Uniform on 0 .. range-1 for 1 <= range <= 2^31.
    std::uint32_t below(std::uint32_t range)
    {
        std::uint64_t product = (std::uint64_t)next32() * range;
        std::uint32_t low = (std::uint32_t)product;
        if (low < range) {
            const std::uint32_t threshold = (0u - range) % range;
            while (low < threshold) {
                product = (std::uint64_t)next32() * range;
                low = (std::uint32_t)product;
            }
        }
        return (std::uint32_t)(product >> 32);
    }
};

} // namespace

std::uint64_t permutationKey(int seed, const char* id, std::size_t length)
{
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= (unsigned char)id[i];
        hash *= 0x100000001B3ULL;
    }
    return mix64(hash ^ mix64((std::uint64_t)(std::uint32_t)seed + golden));
}

void drawPermutation(std::uint64_t key, std::int64_t index, int n, int* perm)
{
    Stream stream = {mix64(key + (std::uint64_t)index * golden)};
    for (int i = 0; i < n; ++i) perm[i] = i;
    for (int i = n - 1; i > 0; --i) {
        const int j = (int)stream.below((std::uint32_t)i + 1u);
        const int t = perm[i];
        perm[i] = perm[j];
        perm[j] = t;
    }
}

// A record's dosages from htslib's FORMAT arrays (see vcf_record_decode.h).
// htslib's own markers are spelled out here rather than taken from its
// headers, so that a build without htslib compiles this file too.
#include "../exact_math.h"
#include "vcf_record_decode.h"

#include <cstring>

namespace {

// htslib's end of a shorter call, and its missing and end-of-vector floats.
const int32_t gtVectorEnd = INT32_MIN + 1;
const uint32_t floatMissing = 0x7F800001u;
const uint32_t floatVectorEnd = 0x7F800002u;

} // namespace

bool callsAtMostDiploid(const int32_t* gt, int nCalls, int ploidy)
{
    for (int s = 0; s < nCalls; ++s) {
        const int32_t* a = gt + (std::size_t)s * ploidy;
        int alleles = 0;
        for (int j = 0; j < ploidy && a[j] != gtVectorEnd; ++j) ++alleles;
        if (alleles > 2) return false;
    }
    return true;
}

double callDosage(const int32_t* a, int ploidy, double na)
{
    double dosage = 0;
    bool absent = false;
    int j = 0;
    for (; j < ploidy && a[j] != gtVectorEnd; ++j) {
        const int32_t half = a[j] >> 1;
        if (!half || half - 1 < 0) absent = true;
        else dosage += (double)(half - 1);
    }
    if (!j) absent = true;
    return absent ? na : dosage;
}

bool dsMissing(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == floatMissing || bits == floatVectorEnd;
}

double dsDosage(float value, double na)
{
    return dsMissing(value) ? na : (double)value;
}

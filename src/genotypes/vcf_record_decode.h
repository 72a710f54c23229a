// A VCF/BCF record's dosages from htslib's decoded FORMAT arrays, by the
// rules of R/read-vcf.R: DS widened from single precision, GT calls summed.
// Shared by the indexed region reader and the whole-file reader.
#ifndef MORVANE_GENOTYPES_VCF_RECORD_DECODE_H
#define MORVANE_GENOTYPES_VCF_RECORD_DECODE_H

#include <cstdint>

// Whether every one of nCalls calls (ploidy values each, as
// bcf_get_genotypes() lays them out) has at most two alleles.
bool callsAtMostDiploid(const int32_t* gt, int nCalls, int ploidy);

// One call's dosage: its allele codes summed; `na` when an allele (or the
// whole call) is missing.
double callDosage(const int32_t* call, int ploidy, double na);

// Whether a DS value is htslib's missing value or vector end.
bool dsMissing(float value);

// One DS value widened; `na` where dsMissing().
double dsDosage(float value, double na);

#endif

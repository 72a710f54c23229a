// One VCF record as text, as htslib formats it (declarations).
#ifndef MORVANE_GENOTYPES_VCF_TEXT_RECORD_H
#define MORVANE_GENOTYPES_VCF_TEXT_RECORD_H

#include <cstddef>

struct TextSpan {
    const char* start;
    std::size_t length;
};

// The fields of a record that the reader needs.
struct VcfTextRecord {
    TextSpan chrom, pos, id, ref, alt;
    TextSpan format;   // empty when the record has no FORMAT column
    TextSpan samples;  // the sample columns, tab-separated, or empty
    int gtIndex;       // GT's place among the FORMAT keys, -1 when absent
};

// Splits line[0, length) into its fields; false when it has fewer than the
// eight fixed columns or its POS is not a number.
bool splitVcfRecord(const char* line, std::size_t length, VcfTextRecord* record);

// One ALT allele: neither several (comma-separated) nor none (".").
bool hasSingleAlt(const VcfTextRecord& record);

enum GtDecoding { gtDecoded, gtNotDiploid, gtMissingColumns, gtUnreadable };

// The dosage of each of ns samples from its GT call into out: the sum of
// the allele codes of a diploid call, the code of a haploid one, `missing`
// when an allele (or the whole call) is missing. gtNotDiploid when some
// call has more than two alleles; gtMissingColumns when there are fewer
// sample columns than ns; gtUnreadable when a call is not allele codes
// separated by '/' or '|'. Requires gtIndex >= 0.
GtDecoding decodeGtDosages(const VcfTextRecord& record, int ns, double missing,
                           double* out);

// POS as a number (it has been checked to be digits by splitVcfRecord).
double vcfPosition(const VcfTextRecord& record);

#endif

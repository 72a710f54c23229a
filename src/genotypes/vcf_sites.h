// The sites of a VCF or BCF file through htslib: chromosome, position, ID,
// REF and ALT of each record in file order, as R/read-vcf.R's site table
// gives them, and the positions of the records an index gives for each of
// a list of regions. Read in order, the calls of one sample are parsed
// (every sample's when none is named), as the R reader parses them:
// htslib ends a read at the first record it cannot parse, and whoever
// checks the count of records against the file or its index tells it
// apart. Read through the index, only the position is parsed.
#ifndef MORVANE_GENOTYPES_VCF_SITES_H
#define MORVANE_GENOTYPES_VCF_SITES_H

#include <cstddef>
#include <string>
#include <vector>

struct VcfSites {
    std::vector<double> pos;
    std::vector<int> chrom;             // into `contigs`
    std::vector<std::string> contigs;   // the header's, in dictionary order
    // ID, REF and ALT (the ALT alleles joined by ",", "" for none) of each
    // record, each NUL-terminated, the ID at `at[k]`.
    std::string text;
    std::vector<std::size_t> at;
    std::vector<double> counts;         // records read per region
};

enum VcfSitesStatus {
    vcfSitesRead = 0,
    vcfSitesNotBuilt,       // the package was built without htslib
    vcfSitesCannotOpen,
    vcfSitesNoHeader,
    vcfSitesNoIndex,
    vcfSitesUnknownSample,
    vcfSitesBadRegion,      // a query the index cannot answer
    vcfSitesOutOfMemory
};

// Both set htslib's log level to silent: what it would print, the caller
// says in its own words.

// Every record in order, a compressed file inflated on `threads` threads.
// `sample`: the one sample whose calls are parsed, or null for all. Fills
// all of `out` but `counts`.
VcfSitesStatus readVcfSites(const char* path, const char* sample, int threads, VcfSites* out);

// The records through the index in each of `nRegions` queries, the
// queries shared among `threads` threads, each with its own handle: fills
// `pos` and `counts` alone, in the order of the queries.
VcfSitesStatus readVcfRegionStarts(const char* path, const char* const* regions, int nRegions,
                                   int threads, VcfSites* out);

#endif

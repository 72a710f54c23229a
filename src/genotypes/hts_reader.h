// An htslib file open for reading records, with the buffers its records
// are decoded into, freed however the reader ends. Built with htslib only.
#ifndef MORVANE_GENOTYPES_HTS_READER_H
#define MORVANE_GENOTYPES_HTS_READER_H

#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <cstdint>
#include <cstdlib>

struct HtsReader {
    htsFile* fp = nullptr;
    bcf_hdr_t* hdr = nullptr;
    bcf1_t* rec = nullptr;
    kstring_t line = {0, 0, nullptr};
    int32_t* gt = nullptr;
    int ngt = 0;
    float* ds = nullptr;
    int nds = 0;

    ~HtsReader()
    {
        std::free(gt);
        std::free(ds);
        std::free(line.s);
        if (rec) bcf_destroy(rec);
        if (hdr) bcf_hdr_destroy(hdr);
        if (fp) hts_close(fp);
    }
};

#endif

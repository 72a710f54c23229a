// A VCF or BCF file without an index read whole, in order, through htslib:
// the records R/read-vcf.R's whole-file reader keeps, with the dosages it
// gives them, held in single precision (every DS value is one; a GT sum
// that is not exactly one sends the file back to the R reader). Anything
// the R reader would report or treat in its own way -- a record htslib
// cannot parse, a line R's reader would count differently -- is not
// decided here: the read stops and says the R reader must take the file.
#ifndef MORVANE_GENOTYPES_VCF_WHOLE_READ_H
#define MORVANE_GENOTYPES_VCF_WHOLE_READ_H

#include <cstddef>
#include <string>
#include <vector>

enum WholeReadStatus {
    wholeReadDone = 0,
    wholeReadToR = 1,        // the R reader decides (see `why`)
    wholeReadNoMemory = 2,
    wholeReadNotBuilt = 3,
    wholeReadMore = 4
};

struct WholeVcfRecords {
    std::vector<std::string> samples;   // as read: the header's, in its order
    std::vector<std::string> chroms;    // by htslib's sequence id
    // Every record that may be kept, in file order.
    std::vector<int> chrom;
    std::vector<double> pos;
    std::string names;                  // id, ref, alt of each, NUL-ended
    std::vector<std::size_t> nameAt;
    std::vector<char> oddDs;            // DS present, not one per sample
    // Their dosages, samples.size() per record, in blocks of whole records.
    std::vector<std::vector<float>> blocks;
    std::size_t recordsPerBlock = 0;
    double total = 0;                   // records read
    bool dropOddDs = false;             // every record had DS (see .cpp)
    std::string why;
};

// A read in steps, so that R takes interrupts between them: started on
// `path`, keeping the samples of `subset` (htslib's comma-separated list,
// "-" for all), decoding DS where `hasDs`, with `threads` for a bgzipped
// file's decompression; null only without memory. Each step reads for
// about `seconds` and returns wholeReadMore until the read is over.
struct WholeVcfRead;
WholeVcfRead* startWholeVcf(const char* path, const char* subset, bool hasDs, int threads);
WholeReadStatus stepWholeVcf(WholeVcfRead* read, double seconds);
WholeVcfRecords* wholeVcfRecords(WholeVcfRead* read);
void deleteWholeVcf(WholeVcfRead* read);

// The dosages of the kept records `columns` (from 0) for the samples
// `rows` (from 0), widened into out (rows x columns, by column); NA as `na`.
void widenWholeDosage(const float* values, std::size_t nSamples, const int* rows,
                      std::size_t nRows, const int* columns, std::size_t nColumns, double na,
                      double* out);

// Whether record r is among those the R reader keeps.
inline bool wholeReadKeeps(const WholeVcfRecords& w, std::size_t r)
{
    return !(w.dropOddDs && w.oddDs[r]);
}

#endif

// A VCF/BCF file without an index read whole through htslib, sequentially
// (see vcf_whole_read.h). The rules are those of R/read-vcf.R's whole
// read, which reads through htslib too, with the same sample subset:
//   * records with other than one ALT allele are skipped;
//   * DS where the header declares it and the record holds one value per
//     (kept) sample; otherwise GT, a call of more than two alleles or no GT
//     skipping the record;
//   * when every record has DS the R reader reads a table of DS alone,
//     which also skips the records whose DS is not one value per sample;
//   * a text file must yield one record per data line as readLines()
//     splits them: any line that would not (empty, '#', CR or NUL inside,
//     or one htslib does not parse) leaves the file to the R reader, whose
//     error names it.
#include "../exact_math.h"
#include "vcf_whole_read.h"
#include "vcf_record_decode.h"
#include "vcf_text_record.h"

#include <cstring>
#include <new>

namespace {

const uint32_t naBits = 0x7F800001u;   // htslib's missing float

bool isNaFloat(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits == naBits;
}

} // namespace

void widenWholeDosage(const float* values, std::size_t nSamples, const int* rows,
                      std::size_t nRows, const int* columns, std::size_t nColumns, double na,
                      double* out)
{
    for (std::size_t c = 0; c < nColumns; ++c) {
        const float* column = values + (std::size_t)columns[c] * nSamples;
        double* to = out + c * nRows;
        for (std::size_t r = 0; r < nRows; ++r) {
            const float f = column[rows[r]];
            to[r] = isNaFloat(f) ? na : (double)f;
        }
    }
}

#ifdef MORVANE_HTSLIB

#include "hts_reader.h"

#include <htslib/kseq.h>

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

// Whether the text of a plain or gzip file holds a CR or a NUL (1), none
// (0), or cannot be read (-1). htslib drops the CR of a line's end, which
// R's reader (another htslib) does not: such files go to R. Run beside the
// parse, on a thread of its own.
int strayBytes(const char* path)
{
    gzFile in = gzopen(path, "rb");
    if (!in) return -1;
    std::vector<char> buffer((std::size_t)1 << 20);
    int found = 0;
    for (;;) {
        const int n = gzread(in, buffer.data(), (unsigned)buffer.size());
        if (n < 0) found = -1;
        if (n <= 0) break;
        if (std::memchr(buffer.data(), '\r', (std::size_t)n) ||
            std::memchr(buffer.data(), '\0', (std::size_t)n)) {
            found = 1;
            break;
        }
    }
    gzclose(in);
    return found;
}

// The scan of a text file's bytes, joined however the read ends.
struct ByteScan {
    std::thread thread;
    int found = 0;

    void start(const char* path)
    {
        try {
            thread = std::thread([this, path] { found = strayBytes(path); });
        } catch (const std::system_error&) {
            found = strayBytes(path);
        }
    }

    int result()
    {
        if (thread.joinable()) thread.join();
        return found;
    }

    ~ByteScan()
    {
        if (thread.joinable()) thread.join();
    }
};

float naFloat()
{
    float f;
    std::memcpy(&f, &naBits, sizeof f);
    return f;
}

WholeReadStatus toR(WholeVcfRecords* out, const char* why)
{
    out->why = why;
    return wholeReadToR;
}

// A line the R reader's count of data lines would see as this one record.
bool plainDataLine(const kstring_t& line)
{
    if (!line.l || line.s[0] == '#') return false;
    return !std::memchr(line.s, '\r', line.l) && !std::memchr(line.s, '\0', line.l);
}

// The record's dosages for the ns kept samples into `values`; false when
// it is skipped. `odd`: DS present but not one value per sample.
enum Decoded { decodedKept, decodedSkipped, decodedTooLarge, decodedUnsure };

Decoded decodeRecord(HtsReader& h, int ns, bool hasDs, bool* sawNoDs, bool* odd, float* values)
{
    const int nds = hasDs ? bcf_get_format_float(h.hdr, h.rec, "DS", &h.ds, &h.nds) : -1;
    // DS declared but not as numbers htslib gives (-3: the record has
    // none, as may be): what the R reader's table makes of it is its own.
    if (hasDs && nds < 0 && nds != -3) return decodedUnsure;
    if (nds <= 0) *sawNoDs = true;
    *odd = nds > 0 && nds != ns;
    if (h.rec->n_allele != 2) return decodedSkipped;
    if (nds == ns) {
        for (int i = 0; i < ns; ++i) values[i] = dsMissing(h.ds[i]) ? naFloat() : h.ds[i];
        return decodedKept;
    }
    const int total = bcf_get_genotypes(h.hdr, h.rec, &h.gt, &h.ngt);
    if (total <= 0 || ns <= 0) return decodedSkipped;
    const int ploidy = total / ns;
    if (!callsAtMostDiploid(h.gt, ns, ploidy)) return decodedSkipped;
    const double na = NAN;
    for (int i = 0; i < ns; ++i) {
        const double d = callDosage(h.gt + (std::size_t)i * ploidy, ploidy, na);
        if (std::isnan(d)) {
            values[i] = naFloat();
        } else {
            values[i] = (float)d;
            if ((double)values[i] != d) return decodedTooLarge;
        }
    }
    return decodedKept;
}

} // namespace

// One read, from open to its last record, in steps.
struct WholeVcfRead {
    HtsReader h;
    ByteScan scan;
    WholeVcfRecords out;
    bool binary = false;
    bool hasDs = false;
    bool sawNoDs = false;
    int ns = 0;
    std::vector<float> values;
    WholeReadStatus status = wholeReadMore;
};

namespace {

WholeReadStatus openRead(WholeVcfRead* w, const char* path, const char* subset, int threads)
{
    HtsReader& h = w->h;
    WholeVcfRecords* out = &w->out;
    h.fp = hts_open(path, "r");
    if (!h.fp) return toR(out, "htslib cannot open the file");
    const htsFormat* format = hts_get_format(h.fp);
    w->binary = format->format == bcf;
    if (!w->binary && format->format != vcf) return toR(out, "htslib does not read it as VCF");
    if (!w->binary) w->scan.start(path);
    if (format->compression == bgzf && threads > 1) hts_set_threads(h.fp, threads);
    h.hdr = bcf_hdr_read(h.fp);
    if (!h.hdr) return toR(out, "htslib cannot read the header");
    if (std::strcmp(subset, "-") && bcf_hdr_set_samples(h.hdr, subset, 0) != 0)
        return toR(out, "htslib cannot keep the samples asked for");
    h.rec = bcf_init();
    if (!h.rec) return wholeReadNoMemory;
    w->ns = bcf_hdr_nsamples(h.hdr);
    for (int i = 0; i < w->ns; ++i) out->samples.push_back(h.hdr->samples[i]);
    out->recordsPerBlock = (std::size_t)(w->ns > 0 && w->ns < (1 << 20) ? (1 << 20) / w->ns : 1);
    w->values.resize((std::size_t)(w->ns > 0 ? w->ns : 1));
    return wholeReadMore;
}

// Records until the file ends or `seconds` have passed (checked every few
// records).
WholeReadStatus readRecords(WholeVcfRead* w, double seconds)
{
    HtsReader& h = w->h;
    WholeVcfRecords* out = &w->out;
    const int ns = w->ns;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    for (long k = 0;; ++k) {
        if (k % 64 == 63 && std::chrono::steady_clock::now() >= until) return wholeReadMore;
        int r;
        if (w->binary) {
            r = bcf_read(h.fp, h.hdr, h.rec);
            if (r < -1) return toR(out, "htslib cannot read a record");
        } else {
            r = hts_getline(h.fp, KS_SEP_LINE, &h.line);
            if (r < -1) return toR(out, "the file cannot be read to its end");
            if (r >= 0) {
                if (!plainDataLine(h.line)) return toR(out, "a line R counts differently");
                // Another htslib is stricter than some: eight fixed fields
                // and a POS of digits, or R decides.
                VcfTextRecord fields;
                if (!splitVcfRecord(h.line.s, h.line.l, &fields))
                    return toR(out, "a record without eight fields or a numeric POS");
                if (vcf_parse(&h.line, h.hdr, h.rec) < 0) return toR(out, "a record does not parse");
            }
        }
        if (r == -1) break;
        if (bcf_unpack(h.rec, BCF_UN_STR | BCF_UN_FMT) < 0)
            return toR(out, "htslib cannot unpack a record");
        out->total += 1;
        bool odd = false;
        const Decoded d = decodeRecord(h, ns, w->hasDs, &w->sawNoDs, &odd, w->values.data());
        if (d == decodedTooLarge) return toR(out, "a GT sum beyond single precision");
        if (d == decodedUnsure) return toR(out, "a DS field htslib does not read as numbers");
        if (d == decodedSkipped) continue;
        // Contigs a text file names without declaring them join the
        // header's dictionary as they come.
        const int rid = h.rec->rid;
        if (rid < 0 || rid >= h.hdr->n[BCF_DT_CTG]) return toR(out, "a record without a contig");
        while ((int)out->chroms.size() <= rid)
            out->chroms.push_back(bcf_hdr_id2name(h.hdr, (int)out->chroms.size()));
        if (out->pos.size() % out->recordsPerBlock == 0) {
            out->blocks.emplace_back();
            out->blocks.back().reserve(out->recordsPerBlock * (std::size_t)ns);
        }
        out->blocks.back().insert(out->blocks.back().end(), w->values.begin(),
                                  w->values.begin() + ns);
        out->chrom.push_back(rid);
        out->pos.push_back((double)h.rec->pos + 1);
        out->oddDs.push_back(odd ? 1 : 0);
        out->nameAt.push_back(out->names.size());
        const char* fields[3] = {h.rec->d.id, h.rec->d.allele[0], h.rec->d.allele[1]};
        for (const char* f : fields) {
            out->names += f ? f : ".";
            out->names += '\0';
        }
    }
    if (!w->binary && w->scan.result() != 0) return toR(out, "a CR or NUL byte, or a part unread");
    out->dropOddDs = w->hasDs && !w->sawNoDs;
    return wholeReadDone;
}

// htslib's own lines (a record it cannot parse) stay off stderr: the R
// reader then reads the file and reports it in its words.
struct QuietHtslib {
    htsLogLevel level = hts_get_log_level();
    QuietHtslib() { hts_set_log_level(HTS_LOG_OFF); }
    ~QuietHtslib() { hts_set_log_level(level); }
};

} // namespace

WholeVcfRead* startWholeVcf(const char* path, const char* subset, bool hasDs, int threads)
{
    WholeVcfRead* w = new (std::nothrow) WholeVcfRead;
    if (!w) return nullptr;
    w->hasDs = hasDs;
    QuietHtslib quiet;
    try {
        w->status = openRead(w, path, subset, threads);
    } catch (const std::bad_alloc&) {
        w->status = wholeReadNoMemory;
    }
    return w;
}

WholeReadStatus stepWholeVcf(WholeVcfRead* w, double seconds)
{
    if (w->status != wholeReadMore) return w->status;
    QuietHtslib quiet;
    try {
        w->status = readRecords(w, seconds);
    } catch (const std::bad_alloc&) {
        w->status = wholeReadNoMemory;
    }
    return w->status;
}

#else

struct WholeVcfRead {
    WholeVcfRecords out;
};

WholeVcfRead* startWholeVcf(const char*, const char*, bool, int)
{
    return new (std::nothrow) WholeVcfRead;
}

WholeReadStatus stepWholeVcf(WholeVcfRead*, double)
{
    return wholeReadNotBuilt;
}

#endif

WholeVcfRecords* wholeVcfRecords(WholeVcfRead* read)
{
    return &read->out;
}

void deleteWholeVcf(WholeVcfRead* read)
{
    delete read;
}

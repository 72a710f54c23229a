// Region reads of an indexed VCF (tabix or CSI) or BCF file through htslib
// (see vcf_source.h), one handle per worker thread, opened by the thread
// on its first task. The dosages and names follow R/read-vcf.R's region
// read record for record:
//   * records with other than one ALT allele are skipped;
//   * DS, when the header declares it and the record holds one value per
//     sample, single precision widened; a missing value is NA;
//   * otherwise GT as htslib would write it out: a call's allele codes
//     summed, a missing allele (or htslib's missing value) makes it NA, a
//     call of more than two alleles skips the record; no GT skips it too;
//   * when every record of the region has DS, R reads it as a table, which
//     skips a record whose DS is not one value per sample;
//   * an ID of "." or shared with another record of the file becomes
//     chrom:pos:ref:alt, the position a whole number;
//   * IDs repeated within the region are an error; records that start
//     outside [from, to] (a deletion reaching in) are dropped last.
#include "vcf_source.h"

#ifdef MORVANE_HTSLIB

#include "../exact_math.h"
#include "../files/bgzf_pieces.h"
#include "hts_reader.h"
#include "vcf_record_decode.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// A position as the whole number it is (R/variant-ids.R positionName()).
std::string integerText(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", x);
    return text;
}

// One worker's view of the file.
struct Handle : HtsReader {
    bool tried = false;
    tbx_t* tbx = nullptr;
    hts_idx_t* idx = nullptr;
    std::string failure;

    ~Handle()
    {
        if (tbx) tbx_destroy(tbx);
        if (idx) hts_idx_destroy(idx);
    }

    bool open(const char* path)
    {
        tried = true;
        fp = hts_open(path, "r");
        if (!fp) return fail("cannot open the file");
        hdr = bcf_hdr_read(fp);
        if (!hdr) return fail("cannot read the header");
        if (hts_get_format(fp)->format == bcf) {
            idx = bcf_index_load(path);
            if (!idx) return fail("cannot load the index");
        } else {
            tbx = tbx_index_load(path);
            if (!tbx) return fail("cannot load the index");
        }
        rec = bcf_init();
        if (!rec) return fail("out of memory");
        return true;
    }

    bool fail(const char* why)
    {
        failure = why;
        return false;
    }
};

// A record kept so far, before the names are made.
struct Kept {
    double pos;
    std::size_t at;  // its chrom, id, ref, alt in `text`, NUL-separated
    bool fromDs;
    bool oddDs;      // DS present but not one value per sample: GT decoded
    bool owned;      // counted by this task (ScanTask::countFrom)
};

class VcfSource : public SlabSource {
public:
    VcfSource(const VcfLayout& layout, int n, int threads)
        : layout_(layout), path_(layout.path), n_(n), handles_((std::size_t)threads)
    {
        for (int k = 0; k < layout.nShared; ++k)
            if (layout.shared[k].bytes)
                shared_.insert(std::string(layout.shared[k].bytes, (std::size_t)layout.shared[k].length));
        layout_.path = path_.c_str();
    }

    bool read(const ScanTask& task, int worker, SlabGenotypes* g, ScanError* error) override
    {
        g->clear(n_);
        if (!task.query) return true;
        Handle& h = handles_[(std::size_t)worker];
        if (!h.tried) h.open(layout_.path);
        if (!h.rec) {
            error->code = failOpen;
            error->text = h.failure;
            return false;
        }
        const int nHeader = bcf_hdr_nsamples(h.hdr);
        for (int i = 0; i < n_; ++i)
            if (layout_.samples[i] >= nHeader) {
                error->code = failOpen;
                error->text = "the file's samples are not those it was opened with";
                return false;
            }
        hts_itr_t* itr = h.tbx ? tbx_itr_querys(h.tbx, task.query)
                               : bcf_itr_querys(h.idx, h.hdr, task.query);
        if (!itr) {
            error->code = failQuery;
            error->text = std::string("cannot query ") + task.query;
            return false;
        }
        std::vector<Kept> kept;
        std::string text;
        std::vector<double> values(n_);
        bool allDs = layout_.hasDs;
        long skipped = 0;   // of the records this task counts
        bool ok = true;
        for (;;) {
            int r;
            if (h.tbx) {
                r = tbx_itr_next(h.fp, h.tbx, itr, &h.line);
                if (r >= 0 && vcf_parse(&h.line, h.hdr, h.rec) < 0) r = -9;
            } else {
                r = bcf_itr_next(h.fp, itr, h.rec);
            }
            if (r == -1) break;
            if (r < 0 || bcf_unpack(h.rec, BCF_UN_ALL) < 0) {
                error->code = failRecord;
                error->detail = r < -1 || !h.rec ? 0 : (double)h.rec->pos + 1;
                ok = false;
                break;
            }
            bcf1_t* rec = h.rec;
            // A record is counted by the one task whose part of the
            // chromosome it starts in, however the regions overlap.
            const bool owned = (double)rec->pos + 1 >= task.countFrom;
            const int nds = layout_.hasDs ? bcf_get_format_float(h.hdr, rec, "DS", &h.ds, &h.nds) : -1;
            if (nds <= 0) allDs = false;
            if (rec->n_allele != 2) {
                if (owned) ++skipped;
                continue;
            }
            Kept k;
            k.pos = (double)rec->pos + 1;
            k.fromDs = nds == nHeader;
            k.oddDs = nds > 0 && !k.fromDs;
            if (k.fromDs) {
                for (int i = 0; i < n_; ++i)
                    values[i] = dsDosage(h.ds[layout_.samples[i]], layout_.na);
            } else if (!decodeGt(h, nHeader, values.data())) {
                if (owned) ++skipped;
                continue;
            }
            const std::size_t at = g->dosage.size();
            g->dosage.resize(at + (std::size_t)n_);
            std::memcpy(&g->dosage[at], values.data(), (std::size_t)n_ * sizeof(double));
            k.at = text.size();
            const char* fields[4] = {bcf_seqname(h.hdr, rec), rec->d.id, rec->d.allele[0],
                                     rec->d.allele[1]};
            for (const char* f : fields) {
                text += f ? f : ".";
                text += '\0';
            }
            k.owned = owned;
            kept.push_back(k);
        }
        hts_itr_destroy(itr);
        if (!ok) return false;
        // R reads a region whose every record has DS as a table, which
        // keeps only records with one DS value per sample.
        if (allDs) {
            std::size_t w = 0;
            for (std::size_t r = 0; r < kept.size(); ++r) {
                if (kept[r].oddDs) {
                    if (kept[r].owned) ++skipped;
                    continue;
                }
                if (w != r) {
                    std::memmove(&g->dosage[w * n_], &g->dosage[r * n_], (std::size_t)n_ * sizeof(double));
                    kept[w] = kept[r];
                }
                ++w;
            }
            kept.resize(w);
            g->dosage.resize(w * (std::size_t)n_);
        }
        g->skippedRecords = skipped;
        return nameAndKeep(task, kept, text, g, error);
    }

    // A text file is cut at BGZF block starts into pieces that threads
    // check at once; a piece holds the lines that start in its blocks.
    int wholeFileChecks(int threads) override
    {
        if (!layout_.checkWhole) return 0;
        pieceStarts_ = bgzfPieceStarts(layout_.path, piecesPerThread * (threads < 1 ? 1 : threads));
        return (int)pieceStarts_.size();
    }

    // Every data line of the piece read in order and parsed, as R's reader
    // does for the whole file before it trusts the index: read through an
    // index, a record htslib cannot parse would come back holding the
    // previous one's calls.
    bool checkWholeFile(int piece, ScanError* error) override
    {
        Handle h;
        h.fp = hts_open(layout_.path, "r");
        if (h.fp) h.hdr = bcf_hdr_read(h.fp);
        if (h.hdr) h.rec = bcf_init();
        if (!h.rec) {
            error->code = failOpen;
            error->text = "cannot open the file";
            return false;
        }
        int r = 0;
        if (pieceStarts_.size() < 2) {
            while ((r = hts_getline(h.fp, KS_SEP_LINE, &h.line)) >= 0)
                if (!parsesOrSkips(h)) return failed(error);
            return r < -1 ? failed(error) : true;
        }
        BGZF* bgzf = h.fp->is_bgzf ? h.fp->fp.bgzf : nullptr;
        if (!bgzf) return failed(error);
        // The lines that start at or before the next piece's first byte
        // are this piece's: the next piece skips its first line, whole or
        // the end of one, so a line starting exactly there is checked here.
        const std::int64_t from = pieceStarts_[(std::size_t)piece];
        const std::int64_t next = (std::size_t)piece + 1 < pieceStarts_.size()
                                      ? pieceStarts_[(std::size_t)piece + 1] << 16 : INT64_MAX;
        if (piece > 0) {
            if (bgzf_seek(bgzf, from << 16, SEEK_SET) < 0) return failed(error);
            r = bgzf_getline(bgzf, '\n', &h.line);
        }
        while (r >= 0 && bgzf_tell(bgzf) <= next &&
               (r = bgzf_getline(bgzf, '\n', &h.line)) >= 0)
            if (!parsesOrSkips(h)) return failed(error);
        return r < -1 ? failed(error) : true;
    }

private:
    // Pieces a thread gets of the whole-file check: small enough that the
    // threads finish it together.
    static const int piecesPerThread = 4;

    static bool parsesOrSkips(Handle& h)
    {
        return !h.line.l || h.line.s[0] == '#' || vcf_parse(&h.line, h.hdr, h.rec) >= 0;
    }

    static bool failed(ScanError* error)
    {
        error->code = failRecord;
        return false;
    }

    // The dosages of the GT calls into out; false when the record has none
    // or a call of more than two alleles.
    bool decodeGt(Handle& h, int nHeader, double* out)
    {
        const int total = bcf_get_genotypes(h.hdr, h.rec, &h.gt, &h.ngt);
        if (total <= 0 || nHeader <= 0) return false;
        const int ploidy = total / nHeader;
        // The calls of the study's samples are checked: R's reader keeps
        // only those (htslib's sample subset), and a sample left out may
        // carry a call of three alleles without the record being skipped.
        for (int i = 0; i < n_; ++i)
            if (!callsAtMostDiploid(h.gt + (std::size_t)layout_.samples[i] * ploidy, 1, ploidy))
                return false;
        for (int i = 0; i < n_; ++i)
            out[i] = callDosage(h.gt + (std::size_t)layout_.samples[i] * ploidy, ploidy, layout_.na);
        return true;
    }

    bool nameAndKeep(const ScanTask& task, const std::vector<Kept>& kept, const std::string& text,
                     SlabGenotypes* g, ScanError* error)
    {
        std::vector<std::string> ids(kept.size());
        std::unordered_set<std::string> seen;
        std::vector<std::string> repeated;
        for (std::size_t r = 0; r < kept.size(); ++r) {
            const char* chrom = text.data() + kept[r].at;
            const char* id = chrom + std::strlen(chrom) + 1;
            const char* ref = id + std::strlen(id) + 1;
            const char* alt = ref + std::strlen(ref) + 1;
            const bool unnamed = !std::strcmp(id, ".");
            if (unnamed || shared_.count(id)) {
                ids[r] = std::string(chrom) + ":" + integerText(kept[r].pos) + ":" + ref + ":" + alt;
            } else {
                ids[r] = id;
            }
            if (!seen.insert(ids[r]).second &&
                std::find(repeated.begin(), repeated.end(), ids[r]) == repeated.end())
                repeated.push_back(ids[r]);
        }
        if (!repeated.empty()) {
            error->code = failRepeatedIds;
            for (std::size_t k = 0; k < repeated.size(); ++k) {
                if (k) error->text += '\t';
                error->text += repeated[k];
            }
            return false;
        }
        // The names' bytes: the id, then chrom, ref and alt, for each kept
        // record inside [from, to].
        std::size_t w = 0;
        std::vector<std::size_t> keep;
        for (std::size_t r = 0; r < kept.size(); ++r) {
            if (kept[r].pos < task.from || kept[r].pos > task.to) continue;
            if (w != r)
                std::memmove(&g->dosage[w * n_], &g->dosage[r * n_], (std::size_t)n_ * sizeof(double));
            keep.push_back(r);
            ++w;
        }
        g->dosage.resize(w * (std::size_t)n_);
        // Offsets first: the TextRefs point into `names` once it stops growing.
        std::vector<std::size_t> offsets;
        for (std::size_t r : keep) {
            const char* chrom = text.data() + kept[r].at;
            const char* id = chrom + std::strlen(chrom) + 1;
            const char* ref = id + std::strlen(id) + 1;
            const char* alt = ref + std::strlen(ref) + 1;
            const std::string parts[4] = {ids[r], chrom, ref, alt};
            for (const std::string& part : parts) {
                offsets.push_back(g->names.size());
                g->names += part;
            }
            g->pos.push_back(kept[r].pos);
        }
        offsets.push_back(g->names.size());
        std::vector<TextRef>* columns[4] = {&g->id, &g->chrom, &g->ref, &g->alt};
        for (std::size_t k = 0; k < 4 * keep.size(); ++k) {
            TextRef ref;
            ref.bytes = g->names.data() + offsets[k];
            ref.length = (int)(offsets[k + 1] - offsets[k]);
            columns[k % 4]->push_back(ref);
        }
        for (double d : g->dosage)
            if (std::isinf(d)) {
                error->code = failInfinite;
                return false;
            }
        return true;
    }

    VcfLayout layout_;
    std::string path_;
    int n_;
    std::vector<Handle> handles_;
    std::unordered_set<std::string> shared_;
    std::vector<std::int64_t> pieceStarts_;
};

} // namespace

bool vcfSourceBuilt()
{
    return true;
}

SlabSource* newVcfSource(const VcfLayout& layout, int n, int threads)
{
    // htslib would print its own lines to stderr from every thread (an old
    // index, a record it cannot parse); the scan says each in one message
    // of its own. Set here, on the main thread, before any worker reads.
    hts_set_log_level(HTS_LOG_OFF);
    return new VcfSource(layout, n, threads);
}

#else

bool vcfSourceBuilt()
{
    return false;
}

SlabSource* newVcfSource(const VcfLayout&, int, int)
{
    return nullptr;
}

#endif

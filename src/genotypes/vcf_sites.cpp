// The sites of a VCF or BCF file (see vcf_sites.h).
#include "vcf_sites.h"

#ifdef MORVANE_HTSLIB

#include "hts_reader.h"

#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

namespace {

// htslib's objects of one read, released however it ends.
struct SiteReader : HtsReader {
    // One of tbx and idx is set by someQueries(), according to the file's format; a read in file
    // order leaves both null, and itr too.
    tbx_t* tbx = nullptr;
    hts_idx_t* idx = nullptr;
    hts_itr_t* itr = nullptr;

    // Runs before the HtsReader destructor, so the iterator and index are gone before the file is
    // closed.
    ~SiteReader()
    {
        if (itr) hts_itr_destroy(itr);
        if (tbx) tbx_destroy(tbx);
        if (idx) hts_idx_destroy(idx);
    }

    // The header comes first in the file, so it has to be read before any record. After a failure
    // the destructor releases whatever was already opened.
    VcfSitesStatus open(const char* path)
    {
        fp = hts_open(path, "r");
        if (!fp) return vcfSitesCannotOpen;
        hdr = bcf_hdr_read(fp);
        if (!hdr) return vcfSitesNoHeader;
        rec = bcf_init();
        return rec ? vcfSitesRead : vcfSitesOutOfMemory;
    }
};

// Needs a record unpacked up to its alleles. ID rs1 with REF A and ALT C and T is stored as rs1, A
// and C,T, each followed by a NUL.
void keep(const bcf1_t* rec, VcfSites* out)
{
    // htslib counts positions from 0, so its 99 is stored as 100.
    out->pos.push_back((double)rec->pos + 1);
    out->chrom.push_back(rec->rid);
    // Taken before the appends, so it is where this record's ID begins.
    out->at.push_back(out->text.size());
    out->text += rec->d.id ? rec->d.id : ".";
    out->text += '\0';
    out->text += rec->n_allele > 0 ? rec->d.allele[0] : "";
    out->text += '\0';
    for (int a = 1; a < rec->n_allele; ++a) {
        if (a > 1) out->text += ',';
        out->text += rec->d.allele[a];
    }
    out->text += '\0';
}

VcfSitesStatus inOrder(const char* path, const char* sample, int threads, VcfSites* out)
{
    SiteReader h;
    const VcfSitesStatus opened = h.open(path);
    if (opened != vcfSitesRead) return opened;
    // Must come before the first record is read, as it decides which calls are parsed. With no
    // sample named, the header keeps them all.
    if (sample && bcf_hdr_set_samples(h.hdr, sample, 0) != 0) return vcfSitesUnknownSample;
    // Inflating runs ahead of the parse; the records come in order still.
    // Without the threads (none could start) the read is the same.
    if (threads > 1 && hts_set_threads(h.fp, threads) != 0) threads = 1;
    // Unpacking to BCF_UN_STR fills the ID and alleles that keep() reads.
    while (bcf_read(h.fp, h.hdr, h.rec) >= 0 && bcf_unpack(h.rec, BCF_UN_STR) >= 0)
        keep(h.rec, out);
    // Taken last: a record on a contig the header does not declare adds it.
    for (int c = 0; c < h.hdr->n[BCF_DT_CTG]; ++c)
        out->contigs.push_back(bcf_hdr_id2name(h.hdr, c));
    return vcfSitesRead;
}

// Queries first, first + step, ... into starts[q].
VcfSitesStatus someQueries(const char* path, const char* const* regions, int nRegions, int first,
                           int step, std::vector<std::vector<double>>* starts)
{
    // Each call opens its own file, index and iterator, since reading moves the file position and
    // reuses the record buffers.
    SiteReader h;
    const VcfSitesStatus opened = h.open(path);
    if (opened != vcfSitesRead) return opened;
    // Exactly one index kind is loaded, and h.tbx being null then selects the BCF calls below.
    if (hts_get_format(h.fp)->format == bcf) h.idx = bcf_index_load(path);
    else h.tbx = tbx_index_load(path);
    if (!h.idx && !h.tbx) return vcfSitesNoIndex;
    // With step 3, the call with first = 1 takes queries 1, 4, 7 and so on. No two workers share a
    // slot of starts, so no lock is needed.
    for (int q = first; q < nRegions; q += step) {
        h.itr = h.tbx ? tbx_itr_querys(h.tbx, regions[q]) : bcf_itr_querys(h.idx, h.hdr, regions[q]);
        if (!h.itr) return vcfSitesBadRegion;
        // tabix parses each line's position to place it; a text record is
        // not parsed further.
        std::vector<double>& pos = (*starts)[(std::size_t)q];
        for (;;) {
            const int r = h.tbx ? tbx_itr_next(h.fp, h.tbx, h.itr, &h.line)
                                : bcf_itr_next(h.fp, h.itr, h.rec);
            if (r < 0) break;
            pos.push_back((double)(h.tbx ? h.itr->curr_beg : h.rec->pos) + 1);
        }
        hts_itr_destroy(h.itr);
        // Cleared so that the destructor does not free it again if a later query fails or throws.
        h.itr = nullptr;
    }
    return vcfSitesRead;
}

// An exception leaving a thread's function would end the process, so running out of memory is
// turned into a status here.
VcfSitesStatus someQueriesCaught(const char* path, const char* const* regions, int nRegions,
                                 int first, int step, std::vector<std::vector<double>>* starts)
{
    try {
        return someQueries(path, regions, nRegions, first, step, starts);
    } catch (const std::bad_alloc&) {
        return vcfSitesOutOfMemory;
    }
}

VcfSitesStatus throughIndex(const char* path, const char* const* regions, int nRegions,
                            int threads, VcfSites* out)
{
    // Sized before any thread starts and not resized afterwards, so the slots the workers fill
    // stay in place.
    std::vector<std::vector<double>> starts((std::size_t)nRegions);
    // 8 threads for 3 queries give 3 workers. No queries still give 1, so a file or index that
    // cannot be opened is reported.
    const int workers = std::max(1, std::min(threads, nRegions));
    std::vector<VcfSitesStatus> status((std::size_t)workers, vcfSitesRead);
    std::vector<std::thread> pool;
    try {
        // Starts at 1 because share 0 is done on the calling thread.
        for (int t = 1; t < workers; ++t)
            pool.emplace_back([&, t] {
                status[(std::size_t)t] = someQueriesCaught(path, regions, nRegions, t, workers, &starts);
            });
    } catch (const std::system_error&) {
        // Fewer threads than asked for: this one takes the queries of
        // those that did not start.
        for (int t = (int)pool.size() + 1; t < workers; ++t)
            status[(std::size_t)t] = someQueriesCaught(path, regions, nRegions, t, workers, &starts);
    }
    status[0] = someQueriesCaught(path, regions, nRegions, 0, workers, &starts);
    // Neither status nor starts may be read until every worker has finished.
    for (std::thread& thread : pool) thread.join();
    // The failure of the lowest-numbered worker is returned, before anything is added to out.
    for (VcfSitesStatus s : status)
        if (s != vcfSitesRead) return s;
    // Joined in query order whichever worker finished first. Counts of 3 and 2 mean that the first
    // three positions belong to query 0 and the next two to query 1; a record that two regions
    // both return appears twice.
    for (const std::vector<double>& pos : starts) {
        out->pos.insert(out->pos.end(), pos.begin(), pos.end());
        out->counts.push_back((double)pos.size());
    }
    return vcfSitesRead;
}

} // namespace

VcfSitesStatus readVcfSites(const char* path, const char* sample, int threads, VcfSites* out)
{
    hts_set_log_level(HTS_LOG_OFF);
    try {
        return inOrder(path, sample, threads, out);
    } catch (const std::bad_alloc&) {
        // out may already hold the records read before memory ran out.
        return vcfSitesOutOfMemory;
    }
}

VcfSitesStatus readVcfRegionStarts(const char* path, const char* const* regions, int nRegions,
                                   int threads, VcfSites* out)
{
    // Set before any thread reads.
    hts_set_log_level(HTS_LOG_OFF);
    try {
        return throughIndex(path, regions, nRegions, threads, out);
    } catch (const std::bad_alloc&) {
        return vcfSitesOutOfMemory;
    }
}

#else

// Without htslib the same two functions exist, so callers need no conditional code; they leave out
// untouched.
VcfSitesStatus readVcfSites(const char*, const char*, int, VcfSites*)
{
    return vcfSitesNotBuilt;
}

VcfSitesStatus readVcfRegionStarts(const char*, const char* const*, int, int, VcfSites*)
{
    return vcfSitesNotBuilt;
}

#endif

// The sites of a VCF or BCF file (see vcf_sites.h).
#include "vcf_sites.h"

#ifdef MORVANE_HTSLIB

#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cstdlib>
#include <new>

namespace {

// htslib's objects of one read, released however it ends.
struct SiteReader {
    htsFile* fp = nullptr;
    bcf_hdr_t* hdr = nullptr;
    bcf1_t* rec = nullptr;
    tbx_t* tbx = nullptr;
    hts_idx_t* idx = nullptr;
    hts_itr_t* itr = nullptr;
    kstring_t line = {0, 0, nullptr};

    ~SiteReader()
    {
        std::free(line.s);
        if (itr) hts_itr_destroy(itr);
        if (tbx) tbx_destroy(tbx);
        if (idx) hts_idx_destroy(idx);
        if (rec) bcf_destroy(rec);
        if (hdr) bcf_hdr_destroy(hdr);
        if (fp) hts_close(fp);
    }

    VcfSitesStatus open(const char* path)
    {
        hts_set_log_level(HTS_LOG_OFF);
        fp = hts_open(path, "r");
        if (!fp) return vcfSitesCannotOpen;
        hdr = bcf_hdr_read(fp);
        if (!hdr) return vcfSitesNoHeader;
        rec = bcf_init();
        return rec ? vcfSitesRead : vcfSitesOutOfMemory;
    }
};

void keep(const bcf1_t* rec, VcfSites* out)
{
    out->pos.push_back((double)rec->pos + 1);
    out->chrom.push_back(rec->rid);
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

VcfSitesStatus inOrder(const char* path, const char* sample, VcfSites* out)
{
    SiteReader h;
    const VcfSitesStatus opened = h.open(path);
    if (opened != vcfSitesRead) return opened;
    if (sample && bcf_hdr_set_samples(h.hdr, sample, 0) != 0) return vcfSitesUnknownSample;
    while (bcf_read(h.fp, h.hdr, h.rec) >= 0 && bcf_unpack(h.rec, BCF_UN_STR) >= 0)
        keep(h.rec, out);
    // Taken last: a record on a contig the header does not declare adds it.
    for (int c = 0; c < h.hdr->n[BCF_DT_CTG]; ++c)
        out->contigs.push_back(bcf_hdr_id2name(h.hdr, c));
    return vcfSitesRead;
}

VcfSitesStatus throughIndex(const char* path, const char* const* regions, int nRegions,
                            VcfSites* out)
{
    SiteReader h;
    const VcfSitesStatus opened = h.open(path);
    if (opened != vcfSitesRead) return opened;
    if (hts_get_format(h.fp)->format == bcf) h.idx = bcf_index_load(path);
    else h.tbx = tbx_index_load(path);
    if (!h.idx && !h.tbx) return vcfSitesNoIndex;
    for (int q = 0; q < nRegions; ++q) {
        const std::size_t before = out->pos.size();
        h.itr = h.tbx ? tbx_itr_querys(h.tbx, regions[q]) : bcf_itr_querys(h.idx, h.hdr, regions[q]);
        if (!h.itr) return vcfSitesBadRegion;
        // tabix parses each line's position to place it; a text record is
        // not parsed further.
        for (;;) {
            const int r = h.tbx ? tbx_itr_next(h.fp, h.tbx, h.itr, &h.line)
                                : bcf_itr_next(h.fp, h.itr, h.rec);
            if (r < 0) break;
            out->pos.push_back((double)(h.tbx ? h.itr->curr_beg : h.rec->pos) + 1);
        }
        hts_itr_destroy(h.itr);
        h.itr = nullptr;
        out->counts.push_back((double)(out->pos.size() - before));
    }
    return vcfSitesRead;
}

} // namespace

VcfSitesStatus readVcfSites(const char* path, const char* sample, VcfSites* out)
{
    try {
        return inOrder(path, sample, out);
    } catch (const std::bad_alloc&) {
        return vcfSitesOutOfMemory;
    }
}

VcfSitesStatus readVcfRegionStarts(const char* path, const char* const* regions, int nRegions,
                                   VcfSites* out)
{
    try {
        return throughIndex(path, regions, nRegions, out);
    } catch (const std::bad_alloc&) {
        return vcfSitesOutOfMemory;
    }
}

#else

VcfSitesStatus readVcfSites(const char*, const char*, VcfSites*)
{
    return vcfSitesNotBuilt;
}

VcfSitesStatus readVcfRegionStarts(const char*, const char* const*, int, VcfSites*)
{
    return vcfSitesNotBuilt;
}

#endif

// vcfSitesC, vcfRegionStartsC: the sites of a VCF or BCF file in order and
// the positions its index gives by region (genotypes/vcf_sites.h), read
// on `threads` threads, as R vectors. The sites are held behind an external pointer while R copies
// them, so that an allocation R cannot make frees them as it unwinds.
#include "../genotypes/vcf_sites.h"
#include "convert.h"
#include "support_entries.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// Sites are read into a C++ object and then copied out as R vectors. Each entry point converts its
// arguments, gets an empty VcfSites behind a protected external pointer from newSites, has the
// reader fill it, and goes on only if raiseUnlessRead accepts the status. The object is freed here
// as soon as the copies exist, or by the finalizer if an R error cuts the call short. Both can
// happen to one holder, so the address is cleared after the delete and a second run deletes a null
// pointer, which does nothing.
void releaseSites(SEXP holder)
{
    delete static_cast<VcfSites*>(R_ExternalPtrAddr(holder));
    R_ClearExternalPtr(holder);
}

const char* statusText(VcfSitesStatus status)
{
    switch (status) {
    case vcfSitesNotBuilt: return "the package was built without htslib";
    case vcfSitesCannotOpen: return "cannot open the file";
    case vcfSitesNoHeader: return "cannot read the header";
    case vcfSitesNoIndex: return "cannot load the index";
    case vcfSitesUnknownSample: return "the sample is not in the file";
    case vcfSitesBadRegion: return "a region the index cannot answer";
    case vcfSitesOutOfMemory: return "out of memory";
    default: return "cannot read the file";
    }
}

// A copy in R's memory: R_ExpandFileName's buffer is static.
const char* pathCopy(SEXP path)
{
    const char* file = pathArgument(path);
    // R reclaims this memory when the .Call ends, by return or by error, so nobody frees the copy.
    char* copy = R_alloc(std::strlen(file) + 1, 1);
    std::strcpy(copy, file);
    return copy;
}

// The sites' holder, protected (the caller counts it), and the sites.
SEXP newSites(VcfSites** sites)
{
    SEXP holder = Rf_protect(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    // Registered while the address is still null, so the object has an owner from the moment it is
    // stored. TRUE asks R to run the finalizer at exit as well.
    R_RegisterCFinalizerEx(holder, releaseSites, TRUE);
    *sites = new (std::nothrow) VcfSites;
    // The nothrow form gives null on failure, so it ends as an R error and no C++ exception
    // crosses R's C frames.
    if (!*sites) Rf_error("out of memory");
    R_SetExternalPtrAddr(holder, *sites);
    return holder;
}

void raiseUnlessRead(VcfSitesStatus status, SEXP holder)
{
    if (status == vcfSitesRead) return;
    // Rf_error does not return, so the sites are freed first instead of waiting for a garbage
    // collection.
    releaseSites(holder);
    Rf_error("%s", statusText(status));
}

int threadCount(SEXP threads)
{
    if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 || INTEGER(threads)[0] == NA_INTEGER ||
        INTEGER(threads)[0] < 1 || INTEGER(threads)[0] > 1024)
        Rf_error("`threads` must be one whole number from 1 to 1024");
    return INTEGER(threads)[0];
}

// The vector comes back unprotected; the caller must protect it before the next allocation.
SEXP doubles(const std::vector<double>& x)
{
    SEXP out = Rf_allocVector(REALSXP, (R_xlen_t)x.size());
    if (!x.empty()) std::memcpy(REAL(out), x.data(), x.size() * sizeof(double));
    return out;
}

} // namespace

extern "C" SEXP vcfSitesC(SEXP path, SEXP sample, SEXP threads)
{
    const char* file = pathCopy(path);
    const int nThreads = threadCount(threads);
    if (TYPEOF(sample) != STRSXP || XLENGTH(sample) != 1 || STRING_ELT(sample, 0) == NA_STRING)
        Rf_error("`sample` must be one sample name, or \"-\" for every sample");
    const char* one = Rf_translateChar(STRING_ELT(sample, 0));
    // A null `one` stands for every sample, so a sample actually named "-" cannot be picked.
    if (!std::strcmp(one, "-")) one = nullptr;

    VcfSites* sites;
    SEXP holder = newSites(&sites);
    raiseUnlessRead(readVcfSites(file, one, nThreads, sites), holder);
    const R_xlen_t n = (R_xlen_t)sites->pos.size();
    const R_xlen_t nContigs = (R_xlen_t)sites->contigs.size();
    // Contig names become R strings once, and the sites then share them by index.
    SEXP contigs = Rf_protect(Rf_allocVector(STRSXP, nContigs));
    for (R_xlen_t c = 0; c < nContigs; ++c)
        SET_STRING_ELT(contigs, c, Rf_mkCharCE(sites->contigs[(std::size_t)c].c_str(), CE_NATIVE));
    SEXP chrom = Rf_protect(Rf_allocVector(STRSXP, n));
    SEXP pos = Rf_protect(doubles(sites->pos));
    SEXP id = Rf_protect(Rf_allocVector(STRSXP, n));
    SEXP ref = Rf_protect(Rf_allocVector(STRSXP, n));
    SEXP alt = Rf_protect(Rf_allocVector(STRSXP, n));
    SEXP fields[3] = {id, ref, alt};
    for (R_xlen_t k = 0; k < n; ++k) {
        const int c = sites->chrom[(std::size_t)k];
        // With 3 contigs, indices 0 to 2 give a name, while -1 or 3 gives NA.
        SET_STRING_ELT(chrom, k, c >= 0 && c < nContigs ? STRING_ELT(contigs, c) : NA_STRING);
        // at[k] is the offset of three null-terminated strings lying back to back in the order of
        // `fields`. For "rs1", "A", "GT" at offset 0, id starts at 0, ref at 4 and alt at 6.
        const char* text = sites->text.data() + sites->at[(std::size_t)k];
        for (SEXP field : fields) {
            SET_STRING_ELT(field, k, Rf_mkCharCE(text, CE_NATIVE));
            text += std::strlen(text) + 1;
        }
    }
    // `sites` dangles from here on; everything below uses only the R copies.
    releaseSites(holder);
    const char* names[] = {"chrom", "pos", "id", "ref", "alt", ""};
    SEXP out = Rf_protect(Rf_mkNamed(VECSXP, names));
    SEXP columns[5] = {chrom, pos, id, ref, alt};
    for (int j = 0; j < 5; ++j) SET_VECTOR_ELT(out, j, columns[j]);
    // Eight counts the holder protected inside newSites, the six vectors and `out`.
    Rf_unprotect(8);
    return out;
}

extern "C" SEXP vcfRegionStartsC(SEXP path, SEXP regions, SEXP threads)
{
    const char* file = pathCopy(path);
    const int nThreads = threadCount(threads);
    if (TYPEOF(regions) != STRSXP) Rf_error("`regions` must be a character vector");
    if (XLENGTH(regions) > INT_MAX) Rf_error("too many regions");
    const int nRegions = (int)XLENGTH(regions);
    // The pointers stay valid during the read, since each string belongs to `regions` or to R's
    // per-call memory.
    const char** queries = (const char**)R_alloc((std::size_t)(nRegions ? nRegions : 1), sizeof(char*));
    for (int q = 0; q < nRegions; ++q) {
        if (STRING_ELT(regions, q) == NA_STRING) Rf_error("region %d is missing", q + 1);
        queries[q] = Rf_translateChar(STRING_ELT(regions, q));
    }

    VcfSites* sites;
    SEXP holder = newSites(&sites);
    raiseUnlessRead(readVcfRegionStarts(file, queries, nRegions, nThreads, sites), holder);
    SEXP pos = Rf_protect(doubles(sites->pos));
    SEXP counts = Rf_protect(doubles(sites->counts));
    releaseSites(holder);
    // Rf_mkNamed finds the length by the closing empty string, so it must stay last.
    const char* names[] = {"pos", "counts", ""};
    SEXP out = Rf_protect(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, pos);
    SET_VECTOR_ELT(out, 1, counts);
    Rf_unprotect(4);
    return out;
}

// vcfTextDosageC: VCF records as the text htslib gives for them, decoded
// into ALT dosages (samples x records) and the fields that name them.
// Records with several ALT alleles or none, without GT, or with calls of
// more than two alleles are left out; the caller counts them. Everything
// here is R memory, so an error leaves nothing to free.
#include "support_entries.h"
#include "../genotypes/vcf_text_record.h"

#include <climits>
#include <cstring>

namespace {

// Column i's DS values when the caller read them for record i: a double
// vector of one value per sample.
const double* dsColumn(SEXP ds, R_xlen_t i, int ns)
{
    if (ds == R_NilValue) return nullptr;
    SEXP x = VECTOR_ELT(ds, i);
    return TYPEOF(x) == REALSXP && XLENGTH(x) == ns ? REAL(x) : nullptr;
}

// The sample columns of the record, counted up to `most`.
int sampleColumns(const VcfTextRecord& r, int most)
{
    if (!r.samples.length) return 0;
    const char* p = r.samples.start;
    const char* const end = p + r.samples.length;
    int columns = 1;
    while (columns < most) {
        p = (const char*)std::memchr(p, '\t', (std::size_t)(end - p));
        if (!p) break;
        ++p;
        ++columns;
    }
    return columns;
}

SEXP spanString(const TextSpan& s)
{
    return Rf_mkCharLenCE(s.start, (int)s.length, CE_NATIVE);
}

} // namespace

extern "C" SEXP vcfTextDosageC(SEXP lines, SEXP samples, SEXP ds)
{
    if (TYPEOF(lines) != STRSXP) Rf_error("`lines` must be a character vector");
    if (TYPEOF(samples) != INTSXP || XLENGTH(samples) != 1 || INTEGER(samples)[0] < 1)
        Rf_error("`samples` must be one positive integer");
    const R_xlen_t n = XLENGTH(lines);
    const int ns = INTEGER(samples)[0];
    if (ds != R_NilValue && (TYPEOF(ds) != VECSXP || XLENGTH(ds) != n))
        Rf_error("`ds` must be NULL or a list with one element per line");
    if (n > INT_MAX || (double)n * ns > (double)R_XLEN_T_MAX)
        Rf_error("too many records at once");
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP s = STRING_ELT(lines, i);
        if (s == NA_STRING) Rf_error("record %.0f is missing", (double)i + 1);
        if (LENGTH(s) > INT_MAX - 1) Rf_error("record %.0f is too long", (double)i + 1);
    }

    // First the records that may be kept, so that the dosages take no more
    // room than the calls the lines hold.
    int* kept = (int*)R_alloc((std::size_t)(n ? n : 1), sizeof(int));
    R_xlen_t candidates = 0;
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP s = STRING_ELT(lines, i);
        VcfTextRecord r;
        if (!splitVcfRecord(CHAR(s), (std::size_t)LENGTH(s), &r))
            Rf_error("record %.0f has no eight tab-separated fixed fields with a numeric "
                     "position", (double)i + 1);
        if (!hasSingleAlt(r)) continue;
        if (!dsColumn(ds, i, ns)) {
            if (r.gtIndex < 0) continue;
            if (sampleColumns(r, ns) < ns)
                Rf_error("record %.0f (position %.0f): fewer sample columns than samples",
                         (double)i + 1, vcfPosition(r));
        }
        kept[candidates++] = (int)i;
    }

    // Kept records' dosages go to the next free column as they are decoded.
    SEXP dosage = Rf_protect(Rf_allocMatrix(REALSXP, ns, (int)candidates));
    double* column = REAL(dosage);
    R_xlen_t nKept = 0;
    for (R_xlen_t c = 0; c < candidates; ++c) {
        const int i = kept[c];
        SEXP s = STRING_ELT(lines, i);
        VcfTextRecord r;
        splitVcfRecord(CHAR(s), (std::size_t)LENGTH(s), &r);
        double* out = column + (std::size_t)nKept * (std::size_t)ns;
        const double* given = dsColumn(ds, i, ns);
        if (given) {
            std::memcpy(out, given, (std::size_t)ns * sizeof(double));
        } else {
            const GtDecoding status = decodeGtDosages(r, ns, NA_REAL, out);
            if (status == gtNotDiploid) continue;
            if (status != gtDecoded)
                Rf_error("record %.0f (position %.0f): %s", (double)i + 1, vcfPosition(r),
                         status == gtMissingColumns ? "fewer sample columns than samples"
                                                    : "a GT call that is not allele codes");
        }
        kept[nKept++] = i;
    }

    if (nKept < candidates) {
        SEXP exact = Rf_protect(Rf_allocMatrix(REALSXP, ns, (int)nKept));
        if (nKept) std::memcpy(REAL(exact), column, (std::size_t)nKept * ns * sizeof(double));
        dosage = exact;
    }
    SEXP chrom = Rf_protect(Rf_allocVector(STRSXP, nKept));
    SEXP pos = Rf_protect(Rf_allocVector(REALSXP, nKept));
    SEXP id = Rf_protect(Rf_allocVector(STRSXP, nKept));
    SEXP ref = Rf_protect(Rf_allocVector(STRSXP, nKept));
    SEXP alt = Rf_protect(Rf_allocVector(STRSXP, nKept));
    for (R_xlen_t k = 0; k < nKept; ++k) {
        SEXP s = STRING_ELT(lines, kept[k]);
        VcfTextRecord r;
        splitVcfRecord(CHAR(s), (std::size_t)LENGTH(s), &r);
        SET_STRING_ELT(chrom, k, spanString(r.chrom));
        REAL(pos)[k] = vcfPosition(r);
        SET_STRING_ELT(id, k, spanString(r.id));
        SET_STRING_ELT(ref, k, spanString(r.ref));
        SET_STRING_ELT(alt, k, spanString(r.alt));
    }
    const char* names[] = {"dosage", "chrom", "pos", "id", "ref", "alt", ""};
    SEXP out = Rf_protect(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, dosage);
    SET_VECTOR_ELT(out, 1, chrom);
    SET_VECTOR_ELT(out, 2, pos);
    SET_VECTOR_ELT(out, 3, id);
    SET_VECTOR_ELT(out, 4, ref);
    SET_VECTOR_ELT(out, 5, alt);
    Rf_unprotect(nKept < candidates ? 8 : 7);
    return out;
}

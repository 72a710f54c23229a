// vcfWholeStartC, ...StepC, ...ResultC and vcfWholeDosageC: a VCF/BCF file
// without an index read whole in compiled code (genotypes/vcf_whole_read.h)
// in steps from an R loop, which takes interrupts between them; its
// dosages handed to R in single precision and widened into the one double
// matrix a study keeps. The read lives behind an external pointer whose
// finalizer frees it, so an R error or an interrupt leaves nothing behind.
#include "../exact_math.h"
#include "support_entries.h"
#include "convert.h"
#include "../genotypes/vcf_whole_read.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// Runs either by an explicit call from the entries below or when R collects the pointer. The
// address is null when the start failed or the read was already freed; clearing it after the
// delete keeps the later collection from freeing the same read twice.
void finalizeRead(SEXP ptr)
{
    WholeVcfRead* read = static_cast<WholeVcfRead*>(R_ExternalPtrAddr(ptr));
    if (read) deleteWholeVcf(read);
    R_ClearExternalPtr(ptr);
}

WholeVcfRead* readOf(SEXP ptr)
{
    // The type is tested first because only an external pointer has an address to ask for. A null
    // address means the read was freed, by its result or by a step that ran out of memory.
    if (TYPEOF(ptr) != EXTPTRSXP || !R_ExternalPtrAddr(ptr))
        Rf_error("`read` must be a VCF read started and not yet finished");
    return static_cast<WholeVcfRead*>(R_ExternalPtrAddr(ptr));
}

SEXP status(int code, const char* why)
{
    const char* names[] = {"status", "why", ""};
    SEXP out = Rf_protect(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(code));
    SET_VECTOR_ELT(out, 1, Rf_mkString(why));
    Rf_unprotect(1);
    return out;
}

// A copy in R's memory, freed when the call returns.
const char* copyText(const char* text)
{
    const std::size_t n = std::strlen(text) + 1;
    char* copy = R_alloc(n, 1);
    std::memcpy(copy, text, n);
    return copy;
}

const char* nthText(const WholeVcfRecords& w, std::size_t r, int field)
{
    // A record's texts lie back to back in `names`, each ended by a NUL, in the order id, ref,
    // alt. For "rs1", "A", "G", field 2 skips 4 and then 2 bytes and lands on "G".
    const char* p = w.names.data() + w.nameAt[r];
    for (int k = 0; k < field; ++k) p += std::strlen(p) + 1;
    return p;
}

} // namespace

extern "C" SEXP vcfWholeStartC(SEXP path, SEXP subset, SEXP hasDs, SEXP threads)
{
    const char* file = copyText(pathArgument(path));
    if (!Rf_isString(subset) || XLENGTH(subset) != 1 || STRING_ELT(subset, 0) == NA_STRING)
        Rf_error("`subset` must be one string");
    const char* samples = copyText(Rf_translateChar(STRING_ELT(subset, 0)));
    if (TYPEOF(hasDs) != LGLSXP || XLENGTH(hasDs) != 1 || LOGICAL(hasDs)[0] == NA_LOGICAL)
        Rf_error("`hasDs` must be TRUE or FALSE");
    if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 || INTEGER(threads)[0] < 1 ||
        INTEGER(threads)[0] > 64)
        Rf_error("`threads` must be one integer from 1 to 64");
    // The pointer and its finalizer exist before the read does. Both calls can fail inside R and
    // jump out of this function, which would leak a read started earlier; between the start and
    // the address being set, nothing allocates in R.
    SEXP ptr = Rf_protect(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(ptr, finalizeRead, TRUE);
    WholeVcfRead* read = startWholeVcf(file, samples, LOGICAL(hasDs)[0] != 0, INTEGER(threads)[0]);
    if (!read) Rf_error("out of memory reading the VCF file");
    R_SetExternalPtrAddr(ptr, read);
    Rf_unprotect(1);
    return ptr;
}

// The read's status after one more step of about `milliseconds`.
extern "C" SEXP vcfWholeStepC(SEXP ptr, SEXP milliseconds)
{
    WholeVcfRead* read = readOf(ptr);
    if (TYPEOF(milliseconds) != INTSXP || XLENGTH(milliseconds) != 1 ||
        INTEGER(milliseconds)[0] < 1)
        Rf_error("`milliseconds` must be one positive integer");
    // Milliseconds become a fraction of a second: 250 is passed as 0.25.
    const WholeReadStatus status = stepWholeVcf(read, INTEGER(milliseconds)[0] / 1000.0);
    if (status == wholeReadNoMemory) {
        // Frees the read now instead of at the next collection; a further step on this pointer
        // then stops in readOf.
        finalizeRead(ptr);
        Rf_error("out of memory reading the VCF file");
    }
    return Rf_ScalarInteger(status);
}

// What a finished read found (see R/routines.R), the read freed; or
// list(status, why) when it ended without deciding the file.
extern "C" SEXP vcfWholeResultC(SEXP ptr)
{
    WholeVcfRead* read = readOf(ptr);
    // A step with no time budget, made for the status it returns. Any status but done frees the
    // read below, so the R loop must call this only once stepping has ended.
    const WholeReadStatus result = stepWholeVcf(read, 0);
    WholeVcfRecords* w = wholeVcfRecords(read);
    if (result != wholeReadDone) {
        // `why` belongs to the read, so it is copied into an R string before the read is freed.
        SEXP out = Rf_protect(status(result, w->why.c_str()));
        finalizeRead(ptr);
        Rf_unprotect(1);
        return out;
    }
    const std::size_t records = w->pos.size();
    std::size_t kept = 0;
    // Counts first, so that every column is allocated at its final length. The two loops below
    // apply the same test in the same order, which keeps row c of the columns and record c of the
    // dosages the same record.
    for (std::size_t r = 0; r < records; ++r) kept += wholeReadKeeps(*w, r);
    const std::size_t ns = w->samples.size();
    // Multiplied as doubles, since the product could wrap in an integer; the 4 is the bytes of one
    // float. The check comes before the allocations that use these sizes.
    if (kept > (std::size_t)INT_MAX || (double)kept * (double)ns * 4 > (double)R_XLEN_T_MAX)
        Rf_error("the VCF file has too many records to hold");

    const char* names[] = {"status", "samples", "chrom", "pos", "id", "ref", "alt",
                           "total", "values", ""};
    SEXP out = Rf_protect(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(wholeReadDone));
    SEXP sampleNames = Rf_allocVector(STRSXP, (R_xlen_t)ns);
    SET_VECTOR_ELT(out, 1, sampleNames);
    for (std::size_t i = 0; i < ns; ++i)
        SET_STRING_ELT(sampleNames, (R_xlen_t)i, Rf_mkCharCE(w->samples[i].c_str(), CE_NATIVE));
    // Not part of `out`, so it needs its own protection. Each chromosome's string is made once
    // here and then shared by its records.
    SEXP chromNames = Rf_protect(Rf_allocVector(STRSXP, (R_xlen_t)w->chroms.size()));
    for (std::size_t i = 0; i < w->chroms.size(); ++i)
        SET_STRING_ELT(chromNames, (R_xlen_t)i, Rf_mkCharCE(w->chroms[i].c_str(), CE_NATIVE));
    SEXP columns[5];
    for (int k = 0; k < 5; ++k) {
        columns[k] = Rf_allocVector(k == 1 ? REALSXP : STRSXP, (R_xlen_t)kept);
        // Attached to the protected list at once, so the next allocation cannot collect it. Column
        // k fills element 2 + k: chrom, pos, id, ref, alt.
        SET_VECTOR_ELT(out, 2 + k, columns[k]);
    }
    std::size_t c = 0;
    for (std::size_t r = 0; r < records; ++r) {
        if (!wholeReadKeeps(*w, r)) continue;
        SET_STRING_ELT(columns[0], (R_xlen_t)c, STRING_ELT(chromNames, w->chrom[r]));
        REAL(columns[1])[c] = w->pos[r];
        for (int k = 0; k < 3; ++k)
            SET_STRING_ELT(columns[2 + k], (R_xlen_t)c, Rf_mkCharCE(nthText(*w, r, k), CE_NATIVE));
        ++c;
    }
    SET_VECTOR_ELT(out, 7, Rf_ScalarReal(w->total));
    // The dosages block by block, each freed once copied.
    SEXP values = Rf_allocVector(RAWSXP, (R_xlen_t)(kept * ns * sizeof(float)));
    SET_VECTOR_ELT(out, 8, values);
    // R has no single-precision vector, so the floats lie in raw bytes: all samples of the first
    // kept record, then those of the second, as vcfWholeDosageC expects.
    float* to = reinterpret_cast<float*>(RAW(values));
    c = 0;
    for (std::size_t b = 0; b < w->blocks.size(); ++b) {
        // Every block before b must be full for this to hold: with 1000 records per block, block 2
        // starts at record 2000. The last may be shorter, so its count comes from its size.
        const std::size_t first = b * w->recordsPerBlock;
        const std::size_t inBlock = w->blocks[b].size() / (ns ? ns : 1);
        for (std::size_t j = 0; j < inBlock; ++j) {
            if (!wholeReadKeeps(*w, first + j)) continue;
            std::memcpy(to + c * ns, w->blocks[b].data() + j * ns, ns * sizeof(float));
            ++c;
        }
        // Swapping with an empty vector releases the memory, which clear() would not, so the peak
        // stays near one copy of the dosages plus one block.
        std::vector<float>().swap(w->blocks[b]);
    }
    finalizeRead(ptr);
    Rf_unprotect(2);
    return out;
}

extern "C" SEXP vcfWholeDosageC(SEXP values, SEXP nSamples, SEXP rows, SEXP columns)
{
    if (TYPEOF(values) != RAWSXP) Rf_error("`values` must be a raw vector");
    if (TYPEOF(nSamples) != INTSXP || XLENGTH(nSamples) != 1 || INTEGER(nSamples)[0] < 1)
        Rf_error("`nSamples` must be one positive integer");
    const std::size_t ns = (std::size_t)INTEGER(nSamples)[0];
    const std::size_t bytes = (std::size_t)XLENGTH(values);
    // With 3 samples a record takes 12 bytes: 36 bytes are 3 records, and 40 are refused.
    if (bytes % (ns * sizeof(float)))
        Rf_error("`values` must hold whole records of `nSamples` single-precision values");
    const std::size_t records = bytes / (ns * sizeof(float));
    if (TYPEOF(rows) != INTSXP || TYPEOF(columns) != INTSXP)
        Rf_error("`rows` and `columns` must be integer vectors");
    const R_xlen_t nRows = XLENGTH(rows), nColumns = XLENGTH(columns);
    // Both index vectors are checked in full before the matrix is allocated, as widenWholeDosage
    // gets bare pointers. Order is free and repeats are accepted.
    for (R_xlen_t i = 0; i < nRows; ++i)
        if (INTEGER(rows)[i] == NA_INTEGER || INTEGER(rows)[i] < 1 || (std::size_t)INTEGER(rows)[i] > ns)
            Rf_error("`rows` must be samples from 1 to %d", (int)ns);
    for (R_xlen_t i = 0; i < nColumns; ++i)
        if (INTEGER(columns)[i] == NA_INTEGER || INTEGER(columns)[i] < 1 ||
            (std::size_t)INTEGER(columns)[i] > records)
            Rf_error("`columns` must be records from 1 to %.0f", (double)records);
    // Rf_allocMatrix takes int dimensions, though their product may exceed INT_MAX in a long
    // vector.
    if (nRows > INT_MAX || nColumns > INT_MAX || (double)nRows * (double)nColumns > (double)R_XLEN_T_MAX)
        Rf_error("the dosage matrix would be too large");
    SEXP out = Rf_protect(Rf_allocMatrix(REALSXP, (int)nRows, (int)nColumns));
    // From 1 to from 0, in R memory (freed with it if R unwinds).
    int* r0 = (int*)R_alloc((std::size_t)(nRows ? nRows : 1), sizeof(int));
    int* c0 = (int*)R_alloc((std::size_t)(nColumns ? nColumns : 1), sizeof(int));
    for (R_xlen_t i = 0; i < nRows; ++i) r0[i] = INTEGER(rows)[i] - 1;
    for (R_xlen_t i = 0; i < nColumns; ++i) c0[i] = INTEGER(columns)[i] - 1;
    widenWholeDosage(reinterpret_cast<const float*>(RAW(values)), ns, r0, (std::size_t)nRows, c0,
                     (std::size_t)nColumns, NA_REAL, REAL(out));
    Rf_unprotect(1);
    return out;
}

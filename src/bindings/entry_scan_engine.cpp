// The threaded scan engine from R (pipeline/scan_engine.h): started on a
// prepared plan, stepped from an R loop (which reports progress and takes
// interrupts between steps), finished or stopped. Every argument is checked
// here before any C++ object exists; the engine itself then lives behind an
// external pointer, so no R error ever unwinds through it, and its
// finalizer stops the threads if R drops it unfinished. The R objects the
// engine reads (expression, bases, names) are kept alive by the pointer.
#include "../exact_math.h"
#include "support_entries.h"
#include "../pipeline/scan_engine.h"
#include "../genotypes/vcf_source.h"
#include "../fit/effect_size.h"

#include <R_ext/Utils.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

// Rmath's F distribution function, declared here rather than through
// Rmath.h, whose macros rename common words (df, pf) in every header after.
extern "C" double Rf_pf(double x, double df1, double df2, int lowerTail, int logP);

namespace {

// Looks a name up by linear search, and the first match wins. A missing name leaves through
// Rf_error, so callers use the result without testing it. A list without names would break the
// loop, so needList has to run on the list first.
SEXP field(SEXP list, const char* name)
{
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
        if (!std::strcmp(CHAR(STRING_ELT(names, i)), name)) return VECTOR_ELT(list, i);
    Rf_error("the scan plan has no `%s`", name);
}

// Guards field(): it must pass before the first lookup in a list, because field() reads the names
// attribute without testing it.
void needList(SEXP x, const char* what)
{
    if (TYPEOF(x) != VECSXP || Rf_getAttrib(x, R_NamesSymbol) == R_NilValue)
        Rf_error("%s must be a named list", what);
}

// Checks type and length, then returns a pointer into R's own vector. Nothing is coerced or
// copied, so an integer vector is refused and the pointer lasts as long as the R object. A
// negative length accepts any length, and the caller then reads XLENGTH itself.
const double* reals(SEXP x, R_xlen_t length, const char* name)
{
    if (TYPEOF(x) != REALSXP || (length >= 0 && XLENGTH(x) != length))
        Rf_error("`%s` must be a double vector of %.0f values", name, (double)length);
    return REAL(x);
}

const int* ints(SEXP x, R_xlen_t length, const char* name)
{
    if (TYPEOF(x) != INTSXP || (length >= 0 && XLENGTH(x) != length))
        Rf_error("`%s` must be an integer vector of %.0f values", name, (double)length);
    return INTEGER(x);
}

// Takes R integers without conversion: 5L passes and 5 is refused. NA is tested by name because it
// is stored as INT_MIN, which a low enough `least` would let through.
int oneInt(SEXP x, const char* name, int least, int most)
{
    if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER ||
        INTEGER(x)[0] < least || INTEGER(x)[0] > most)
        Rf_error("`%s` must be one integer from %d to %d", name, least, most);
    return INTEGER(x)[0];
}

// The isnan test refuses both NA and NaN, but infinities pass, so limits read through here can be
// Inf.
double oneReal(SEXP x, const char* name)
{
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != 1 || std::isnan(REAL(x)[0]))
        Rf_error("`%s` must be one number", name);
    return REAL(x)[0];
}

// The returned characters belong to the R string, so the pointer is good while that string stays
// reachable.
const char* oneString(SEXP x, const char* name)
{
    if (TYPEOF(x) != STRSXP || XLENGTH(x) != 1 || STRING_ELT(x, 0) == NA_STRING)
        Rf_error("`%s` must be one string", name);
    return CHAR(STRING_ELT(x, 0));
}

// Indices that must lie in [0, count).
void checkIndices(const int* x, R_xlen_t length, int count, const char* name)
{
    // NA needs no test of its own: it is INT_MIN and fails x[i] < 0. An empty vector passes.
    for (R_xlen_t i = 0; i < length; ++i)
        if (x[i] < 0 || x[i] >= count)
            Rf_error("`%s` holds %d, outside 0..%d", name, x[i], count - 1);
}

// Builds an array of pointer and length pairs over R's strings. The array is R_alloc memory, which
// R releases when the .Call returns, while the bytes stay in the R strings. That is why
// buildEngine copies the arrays but not the text. NA becomes a null pointer, which keeps it apart
// from "", whose pointer is not null.
TextRef* textRefs(SEXP x, R_xlen_t length, const char* name)
{
    if (TYPEOF(x) != STRSXP || XLENGTH(x) != length)
        Rf_error("`%s` must be a character vector of %.0f values", name, (double)length);
    // One element is allocated even for an empty vector, so the size asked for is never zero.
    TextRef* refs = (TextRef*)R_alloc((std::size_t)(length ? length : 1), sizeof(TextRef));
    for (R_xlen_t i = 0; i < length; ++i) {
        SEXP s = STRING_ELT(x, i);
        refs[i].bytes = s == NA_STRING ? nullptr : CHAR(s);
        refs[i].length = s == NA_STRING ? 0 : LENGTH(s);
    }
    return refs;
}

// Upper tail of F with 1 and df degrees of freedom, not logged. As F(1, df) is the square of
// Student's t, this is the two-sided p-value of t: t = 2 is passed as x = 4. Asking for the upper
// tail directly keeps tiny p-values that 1 minus the lower tail would round to 0.
double pfUpper(double x, double df)
{
    return Rf_pf(x, 1.0, df, 0, 0);
}

// The genotype source as plain pointers into R memory, checked.
struct SourceView {
    // Tells which of the members below are filled: table with dosage or bed for the first two
    // kinds, vcf alone for the third, and none of them for fromR.
    enum Kind { fromMatrix, fromBed, fromVcf, fromR } kind;
    VariantTable table;
    const double* dosage;
    BedLayout bed;
    VcfLayout vcf;
};

// The length of pos sets the count that the four name vectors must match. It serves both the whole
// table of a plan and the single slab handed to scanEngineFeedC.
void readVariantTable(SEXP variants, VariantTable* t)
{
    needList(variants, "`variants`");
    SEXP pos = field(variants, "pos");
    if (TYPEOF(pos) != REALSXP || XLENGTH(pos) > INT_MAX)
        Rf_error("`variants$pos` must be a double vector");
    t->count = (int)XLENGTH(pos);
    t->pos = REAL(pos);
    t->id = textRefs(field(variants, "id"), t->count, "variants$id");
    t->chrom = textRefs(field(variants, "chrom"), t->count, "variants$chrom");
    t->ref = textRefs(field(variants, "ref"), t->count, "variants$ref");
    t->alt = textRefs(field(variants, "alt"), t->count, "variants$alt");
}

void readSource(SEXP source, int n, SourceView* v)
{
    needList(source, "`source`");
    const char* kind = oneString(field(source, "kind"), "source$kind");
    // The VCF and fed kinds never fill the table, so its count stays 0, which buildEngine takes as
    // "no names to copy".
    std::memset(&v->table, 0, sizeof v->table);
    v->dosage = nullptr;
    if (!std::strcmp(kind, "matrix")) {
        v->kind = SourceView::fromMatrix;
        readVariantTable(field(source, "variants"), &v->table);
        // The product is formed as R_xlen_t because it can pass the int range: 1,000 samples by
        // 3,000,000 variants is 3e9 values.
        v->dosage = reals(field(source, "dosage"), (R_xlen_t)n * v->table.count, "source$dosage");
    } else if (!std::strcmp(kind, "bed")) {
        v->kind = SourceView::fromBed;
        readVariantTable(field(source, "variants"), &v->table);
        v->bed.path = oneString(field(source, "path"), "source$path");
        v->bed.fileSamples = oneInt(field(source, "fileSamples"), "source$fileSamples", 1, INT_MAX);
        v->bed.samples = ints(field(source, "samples"), n, "source$samples");
        // These are 0-based positions among the file's samples, one for each study sample, so they
        // are bounded by fileSamples and not by n.
        checkIndices(v->bed.samples, n, v->bed.fileSamples, "source$samples");
        v->bed.row = ints(field(source, "row"), v->table.count, "source$row");
        // With INT_MAX as the count this mainly refuses negative rows and NA, since the plan gives
        // no row count for the file to test against.
        checkIndices(v->bed.row, v->table.count, INT_MAX, "source$row");
        v->bed.flip = ints(field(source, "flip"), v->table.count, "source$flip");
    } else if (!std::strcmp(kind, "vcf")) {
        v->kind = SourceView::fromVcf;
        if (!vcfSourceBuilt()) Rf_error("this build of Morvane reads VCF files in R only (no htslib)");
        v->vcf.path = oneString(field(source, "path"), "source$path");
        v->vcf.samples = ints(field(source, "samples"), n, "source$samples");
        checkIndices(v->vcf.samples, n, INT_MAX, "source$samples");
        SEXP shared = field(source, "shared");
        if (TYPEOF(shared) != STRSXP) Rf_error("`source$shared` must be a character vector");
        v->vcf.nShared = (int)XLENGTH(shared);
        v->vcf.shared = textRefs(shared, XLENGTH(shared), "source$shared");
        SEXP hasDs = field(source, "hasDs");
        // R logicals have three states, and NA is a nonzero int that would turn into true in the
        // != 0 conversion below.
        if (TYPEOF(hasDs) != LGLSXP || XLENGTH(hasDs) != 1 || LOGICAL(hasDs)[0] == NA_LOGICAL)
            Rf_error("`source$hasDs` must be TRUE or FALSE");
        v->vcf.hasDs = LOGICAL(hasDs)[0] != 0;
        SEXP whole = field(source, "checkWhole");
        if (TYPEOF(whole) != LGLSXP || XLENGTH(whole) != 1 || LOGICAL(whole)[0] == NA_LOGICAL)
            Rf_error("`source$checkWhole` must be TRUE or FALSE");
        v->vcf.checkWhole = LOGICAL(whole)[0] != 0;
        v->vcf.na = NA_REAL;
    } else if (!std::strcmp(kind, "fed")) {
        // Nothing more to read: the genotypes arrive later, task by task, through scanEngineFeedC.
        v->kind = SourceView::fromR;
    } else {
        Rf_error("unknown genotype source \"%s\"", kind);
    }
}

// Everything the engine needs, checked, in R memory or R_alloc scratch.
struct PlanView {
    ScanPlan plan;
    SampleGroup* groups;
    ScanTask* tasks;
    SourceView source;
    int threads;
    FitKind fit;
    const char* path;
    const unsigned char* header;
    std::size_t headerBytes;
};

// The reading order matters. n and the gene count come first because later lengths depend on them,
// the groups come before geneGroup, and the rows and the source come before the tasks that are
// checked against them. Rf_error jumps out without running destructors, so this function holds
// plain values and R_alloc memory and no C++ object that owns anything.
void readPlan(SEXP plan, PlanView* v)
{
    needList(plan, "the scan plan");
    ScanPlan& p = v->plan;
    std::memset(&p, 0, sizeof p);
    p.n = oneInt(field(plan, "n"), "n", 1, INT_MAX);
    const int n = p.n;
    SEXP ids = field(plan, "geneIds");
    if (TYPEOF(ids) != STRSXP || XLENGTH(ids) > INT_MAX) Rf_error("`geneIds` must be a character vector");
    p.nGenes = (int)XLENGTH(ids);
    p.geneIds = textRefs(ids, p.nGenes, "geneIds");
    p.tss = reals(field(plan, "tss"), p.nGenes, "tss");
    p.expression = reals(field(plan, "expression"), (R_xlen_t)n * p.nGenes, "expression");

    SEXP groups = field(plan, "groups");
    if (TYPEOF(groups) != VECSXP || XLENGTH(groups) < 1 || XLENGTH(groups) > INT_MAX)
        Rf_error("`groups` must be a list of sample groups");
    p.nGroups = (int)XLENGTH(groups);
    v->groups = (SampleGroup*)R_alloc((std::size_t)p.nGroups, sizeof(SampleGroup));
    for (int k = 0; k < p.nGroups; ++k) {
        SEXP gr = VECTOR_ELT(groups, k);
        needList(gr, "each sample group");
        SampleGroup& g = v->groups[k];
        SEXP rows = field(gr, "rows");
        // NULL rows stand for all n samples. The null pointer carries that on, and nUsed still
        // gives the count.
        if (rows == R_NilValue) {
            g.nUsed = n;
            g.rows = nullptr;
        } else {
            g.rows = ints(rows, -1, "groups$rows");
            g.nUsed = (int)XLENGTH(rows);
            if (g.nUsed > n) Rf_error("a sample group has more rows than the study has samples");
            checkIndices(g.rows, g.nUsed, n, "groups$rows");
        }
        // df may be zero or negative for a group with too few samples. Such a group is accepted
        // here and must then carry a skip reason.
        g.df = oneInt(field(gr, "df"), "groups$df", INT_MIN + 1, INT_MAX);
        g.skipReason = oneInt(field(gr, "skip"), "groups$skip", skipNone, skipReasonCount - 1);
        SEXP basis = field(gr, "basis");
        if (g.df >= 1) {
            // The nUsed test has to come before the remainder, which would otherwise divide by
            // zero for a group with no rows.
            if (TYPEOF(basis) != REALSXP || g.nUsed < 1 || XLENGTH(basis) % g.nUsed != 0)
                Rf_error("a sample group's basis must be a double matrix of its samples' rows");
            g.m = (int)(XLENGTH(basis) / g.nUsed);
            // Ties the three numbers together. With 100 samples and a basis of 500 values, m is 5
            // and df must be 94. A basis built on another set of rows would normally fail here.
            if (g.df != g.nUsed - g.m - 1)
                Rf_error("a sample group's df must be its samples less its basis columns, less one");
            g.basis = REAL(basis);
        } else {
            // Without df the basis is not read and stays null, so the group's genes need a reason
            // to be reported under.
            if (g.skipReason == skipNone) Rf_error("a sample group without df needs its skip reason");
            g.m = 0;
            g.basis = nullptr;
        }
    }
    p.groups = v->groups;
    p.geneGroup = ints(field(plan, "geneGroup"), p.nGenes, "geneGroup");
    checkIndices(p.geneGroup, p.nGenes, p.nGroups, "geneGroup");
    p.flatGene = ints(field(plan, "flatGene"), p.nGenes, "flatGene");

    SEXP rows = field(plan, "rows");
    const int* r = ints(rows, 2, "rows");
    p.firstRow = r[0];
    p.lastRow = r[1];
    // Both ends are inclusive and 0-based. lastRow = firstRow - 1 is allowed and means an empty
    // scan: 0 and -1 pass even when there are no genes.
    if (p.firstRow < 0 || p.lastRow >= p.nGenes || p.lastRow < p.firstRow - 1)
        Rf_error("`rows` must be the first and last study rows of the scan");

    readSource(field(plan, "source"), n, &v->source);
    // The source kind decides how a task names its variants: by indices into the table for a
    // matrix or bed, by a region string for a VCF, and by neither when R feeds the genotypes.
    const bool bySites =
        v->source.kind == SourceView::fromMatrix || v->source.kind == SourceView::fromBed;
    const bool byQuery = v->source.kind == SourceView::fromVcf;

    SEXP tasks = field(plan, "tasks");
    needList(tasks, "`tasks`");
    SEXP first = field(tasks, "first");
    if (TYPEOF(first) != INTSXP || XLENGTH(first) > INT_MAX) Rf_error("`tasks$first` must be integer");
    p.nTasks = (int)XLENGTH(first);
    const int* firstGene = INTEGER(first);
    const int* lastGene = ints(field(tasks, "last"), p.nTasks, "tasks$last");
    const double* from = reals(field(tasks, "from"), p.nTasks, "tasks$from");
    const double* to = reals(field(tasks, "to"), p.nTasks, "tasks$to");
    const double* countFrom = reals(field(tasks, "countFrom"), p.nTasks, "tasks$countFrom");
    SEXP slabStarts = field(tasks, "slabStarts");
    if (TYPEOF(slabStarts) != VECSXP || XLENGTH(slabStarts) != p.nTasks)
        Rf_error("`tasks$slabStarts` must be a list with one vector per task");
    // The field is looked up just when the source uses it, because field() raises an error for a
    // missing name. Plans of other kinds can therefore leave it out.
    SEXP sites = bySites ? field(tasks, "sites") : R_NilValue;
    if (bySites && (TYPEOF(sites) != VECSXP || XLENGTH(sites) != p.nTasks))
        Rf_error("`tasks$sites` must be a list with one vector per task");
    SEXP query = byQuery ? field(tasks, "query") : R_NilValue;
    if (byQuery && (TYPEOF(query) != STRSXP || XLENGTH(query) != p.nTasks))
        Rf_error("`tasks$query` must be a character vector with one region per task");
    v->tasks = (ScanTask*)R_alloc((std::size_t)(p.nTasks ? p.nTasks : 1), sizeof(ScanTask));
    for (int t = 0; t < p.nTasks; ++t) {
        ScanTask& k = v->tasks[t];
        k.index = t;
        k.firstGene = firstGene[t];
        k.lastGene = lastGene[t];
        // A task's gene range is inclusive, cannot be empty and must lie within the scan's rows.
        // Messages count tasks from 1, as R does.
        if (k.firstGene < p.firstRow || k.lastGene > p.lastRow || k.lastGene < k.firstGene)
            Rf_error("task %d's genes lie outside the scan's rows", t + 1);
        // Equal first genes are allowed, so neighbouring tasks may start at the same gene; going
        // backwards is not.
        if (t && k.firstGene < v->tasks[t - 1].firstGene)
            Rf_error("the tasks' genes must come in scan order");
        SEXP s = VECTOR_ELT(slabStarts, t);
        k.slabStarts = reals(s, -1, "tasks$slabStarts");
        k.nSlabStarts = (int)XLENGTH(s);
        // Written as a negated comparison so that a NaN beside another start is refused too.
        // Vectors of no or one start pass without a comparison.
        for (int j = 1; j < k.nSlabStarts; ++j)
            if (!(k.slabStarts[j] > k.slabStarts[j - 1]))
                Rf_error("task %d's slab starts must increase", t + 1);
        k.from = from[t];
        k.to = to[t];
        k.countFrom = countFrom[t];
        k.sites = nullptr;
        k.nSites = 0;
        k.query = nullptr;
        if (bySites) {
            SEXP at = VECTOR_ELT(sites, t);
            k.sites = ints(at, -1, "tasks$sites");
            k.nSites = (int)XLENGTH(at);
            // Sites are 0-based indices into the variant table, so the bound is the table's count.
            // An empty vector is accepted.
            checkIndices(k.sites, k.nSites, v->source.table.count, "tasks$sites");
        } else if (byQuery) {
            SEXP q = STRING_ELT(query, t);
            // An NA region becomes null, meaning the task has nothing to query. buildEngine leaves
            // such a task's pointer null.
            k.query = q == NA_STRING ? nullptr : CHAR(q);
        }
    }
    p.tasks = v->tasks;

    p.window = oneReal(field(plan, "window"), "window");
    p.minMaf = oneReal(field(plan, "minMaf"), "minMaf");
    p.minMac = oneReal(field(plan, "minMac"), "minMac");
    p.macFactor = oneReal(field(plan, "macFactor"), "macFactor");
    p.z = oneReal(field(plan, "z"), "z");
    p.ln2 = std::log(2.0);
    p.na = NA_REAL;
    p.gzipLevel = oneInt(field(plan, "gzipLevel"), "gzipLevel", 0, 9);
    const char* compressor = oneString(field(plan, "gzipEngine"), "gzipEngine");
    if (!std::strcmp(compressor, "zlib")) p.gzipEngine = gzipZlib;
    else if (!std::strcmp(compressor, "libdeflate")) p.gzipEngine = gzipLibdeflate;
    else Rf_error("`gzipEngine` must be \"zlib\" or \"libdeflate\"");
    SEXP threshold = field(plan, "pThreshold");
    // A NULL threshold turns the filter off. pThreshold is then set to 1, the largest a p-value
    // can be, so the field still holds a defined number.
    p.filterP = threshold != R_NilValue;
    p.pThreshold = p.filterP ? oneReal(threshold, "pThreshold") : 1;
    // R's own text-to-double routine goes in as a function pointer, as does pfUpper, so code that
    // uses the plan reaches both without calling R by name.
    p.reads = R_strtod;
    p.pfUpper = pfUpper;

    v->threads = oneInt(field(plan, "threads"), "threads", 1, 1024);
    const char* fit = oneString(field(plan, "fit"), "fit");
    if (!std::strcmp(fit, "batch")) v->fit = fitBatch;
    else if (!std::strcmp(fit, "literal")) v->fit = fitLiteral;
    else if (!std::strcmp(fit, "grouped")) v->fit = fitGrouped;
    else Rf_error("`fit` must be \"batch\", \"literal\" or \"grouped\"");
    v->path = oneString(field(plan, "path"), "path");
    SEXP header = field(plan, "header");
    if (TYPEOF(header) != RAWSXP) Rf_error("`header` must be a raw vector");
    v->header = RAW(header);
    v->headerBytes = (std::size_t)XLENGTH(header);
}

// The engine from a checked plan; null when memory or a thread could not
// be had. No R call in here.
ScanEngine* buildEngine(const PlanView& v) noexcept
{
    // Ownership stays in unique_ptrs until the engine takes it, so an exception at any step frees
    // what was built. Everything is caught because a C++ exception must not pass into R's C code.
    // The caller turns the null into an R error once these objects are gone.
    try {
        // The store owns copies of the group, task and name arrays. The originals are R_alloc
        // memory that ends with this .Call, while the engine goes on living between calls.
        std::unique_ptr<ScanPlanStore> store(new ScanPlanStore());
        store->plan = v.plan;
        store->groups.assign(v.groups, v.groups + v.plan.nGroups);
        store->tasks.assign(v.tasks, v.tasks + v.plan.nTasks);
        // Sized once, before any c_str() is taken. Growing the vector later would move the strings
        // and leave the tasks' query pointers dangling.
        store->queries.resize((std::size_t)v.plan.nTasks);
        for (int t = 0; t < v.plan.nTasks; ++t)
            if (v.tasks[t].query) {
                store->queries[t] = v.tasks[t].query;
                store->tasks[t].query = store->queries[t].c_str();
            }
        store->geneIds.assign(v.plan.geneIds, v.plan.geneIds + v.plan.nGenes);
        // The plan was copied with pointers to the scratch arrays. These three lines point it at
        // the store's own copies and must follow the assigns, which set where the data lives.
        store->plan.geneIds = store->geneIds.data();
        store->plan.groups = store->groups.data();
        store->plan.tasks = store->tasks.data();
        // The tasks' vectors (sites, slab starts) and the names stay in R.
        VariantTable table = v.source.table;
        if (table.count) {
            const TextRef* names[4] = {table.id, table.chrom, table.ref, table.alt};
            // Copies the pointer and length pairs, not the characters, which stay in the R strings
            // of the plan.
            for (int c = 0; c < 4; ++c) store->variantNames[c].assign(names[c], names[c] + table.count);
            table.id = store->variantNames[0].data();
            table.chrom = store->variantNames[1].data();
            table.ref = store->variantNames[2].data();
            table.alt = store->variantNames[3].data();
        }
        std::unique_ptr<SlabSource> source;
        // A second, non-owning view of the source, passed to the engine beside the owning pointer.
        // It stays null for the other kinds.
        FedSource* fed = nullptr;
        switch (v.source.kind) {
        case SourceView::fromMatrix:
            source.reset(newMatrixSource(table, v.source.dosage, v.plan.n));
            break;
        case SourceView::fromBed:
            source.reset(newBedSource(table, v.source.bed, v.plan.n, NA_REAL, v.threads));
            break;
        case SourceView::fromVcf:
            source.reset(newVcfSource(v.source.vcf, v.plan.n, v.threads));
            break;
        case SourceView::fromR:
            fed = newFedSource(v.plan.n);
            source.reset(fed);
            break;
        }
        if (!source) return nullptr;
        return new ScanEngine(std::move(store), std::move(source), v.threads, v.fit, v.path,
                              v.header, v.headerBytes, fed);
    } catch (...) {
        return nullptr;
    }
}

// Runs from the garbage collector, from scanEngineFinishC and from scanEngineStopC. The address is
// cleared before the delete, so a later call finds null and returns, and the engine is deleted
// once however these are combined.
void finalizeEngine(SEXP ptr)
{
    ScanEngine* engine = static_cast<ScanEngine*>(R_ExternalPtrAddr(ptr));
    if (!engine) return;
    R_ClearExternalPtr(ptr);
    delete engine;
}

// The address is null once the engine was finished or stopped, and also in a pointer restored from
// a saved R session, so those uses end in an R error and not in a null dereference.
ScanEngine* engineOf(SEXP ptr)
{
    if (TYPEOF(ptr) != EXTPTRSXP || !R_ExternalPtrAddr(ptr))
        Rf_error("the scan engine has been stopped");
    return static_cast<ScanEngine*>(R_ExternalPtrAddr(ptr));
}

// A failure as R sees it: list(code, detail, text, task), task 1-based.
SEXP errorList(int code, double detail, const char* text, int task)
{
    // Rf_mkNamed counts the names up to the empty string, so that last entry must stay.
    const char* names[] = {"code", "detail", "text", "task", ""};
    SEXP out = Rf_protect(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(code));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(detail));
    SET_VECTOR_ELT(out, 2, Rf_mkString(text));
    // Turns a 0-based task into R's numbering: 4 becomes 5, and a negative task, meaning none is
    // known, becomes NA.
    SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(task < 0 ? NA_INTEGER : task + 1));
    Rf_unprotect(1);
    return out;
}

// What a step or the end reports, built from plain copies so that nothing
// of the engine is touched while R allocates.
struct StepReport {
    int tasksDone;
    int feedUpTo;
    double rows;
    bool finished;
    int code;
    double detail;
    // A fixed array and not a std::string, so the report has no destructor that an R error could
    // jump over.
    char text[1024];
    // Set by stepEngine alone. finishEngine leaves it unset, so scanEngineFinishC must not read it
    // and passes -1 instead.
    int failedTask;
};

// Cuts the text to what fits: a message of 2,000 bytes keeps its first 1,023, and the last byte is
// left for the terminator that Rf_mkString needs.
void copyError(const ScanError& e, StepReport* r)
{
    r->code = e.code;
    r->detail = e.detail;
    std::size_t k = e.text.size() < sizeof r->text - 1 ? e.text.size() : sizeof r->text - 1;
    std::memcpy(r->text, e.text.data(), k);
    r->text[k] = '\0';
}

// The ScanProgress with its error string is gone by the time this returns, before any R
// allocation. False means an exception was caught, and the report must then not be read. A failure
// of the scan itself returns true with its code in r.
bool stepEngine(ScanEngine* engine, int millis, StepReport* r) noexcept
{
    try {
        ScanProgress p;
        engine->step(millis, &p);
        r->tasksDone = p.tasksDone;
        r->feedUpTo = p.feedUpTo;
        r->rows = p.rows;
        r->finished = p.finished;
        r->failedTask = p.failedTask;
        copyError(p.error, r);
        return true;
    } catch (...) {
        return false;
    }
}

// Totals are read after finish() and copied out by value, because the caller deletes the engine
// before it builds the R list. As in stepEngine, false stands for an exception and a reported
// failure still returns true.
bool finishEngine(ScanEngine* engine, const void* trailer, std::size_t bytes, StepReport* r,
                  ScanTotals* totals) noexcept
{
    try {
        ScanError e;
        engine->finish(trailer, bytes, &e);
        copyError(e, r);
        *totals = engine->totals();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

extern "C" SEXP scanEngineStartC(SEXP plan)
{
    PlanView v;
    readPlan(plan, &v);
    ScanEngine* engine = buildEngine(v);
    if (!engine) Rf_error("cannot start the scan engine (out of memory, or no threads)");
    // The plan is the pointer's protected value, so R keeps it reachable as long as the pointer.
    // Expression, bases, sites, slab starts and name bytes are read in place and depend on this.
    SEXP ptr = Rf_protect(R_MakeExternalPtr(engine, R_NilValue, plan));
    // TRUE asks R to run the finalizer when the session ends too, not just at garbage collection.
    R_RegisterCFinalizerEx(ptr, finalizeEngine, TRUE);
    Rf_unprotect(1);
    return ptr;
}

extern "C" SEXP scanEngineStepC(SEXP ptr, SEXP millis)
{
    ScanEngine* engine = engineOf(ptr);
    const int wait = oneInt(millis, "millis", 0, 1000);
    StepReport r;
    if (!stepEngine(engine, wait, &r)) Rf_error("the scan engine ran out of memory");
    const char* names[] = {"finished", "tasks", "rows", "feedUpTo", "error", ""};
    SEXP out = Rf_protect(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_ScalarLogical(r.finished));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(r.tasksDone));
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(r.rows));
    SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(r.feedUpTo));
    // Without a failure this element keeps the NULL it was created with, so R can test for NULL.
    // The unprotected list goes straight into `out`, with no allocation between.
    if (r.code != failNone) SET_VECTOR_ELT(out, 4, errorList(r.code, r.detail, r.text, r.failedTask));
    Rf_unprotect(1);
    // The engine is owned by the pointer: an interrupt taken here unwinds
    // through nothing of ours.
    R_CheckUserInterrupt();
    return out;
}

extern "C" SEXP scanEngineFinishC(SEXP ptr, SEXP trailer)
{
    ScanEngine* engine = engineOf(ptr);
    if (TYPEOF(trailer) != RAWSXP) Rf_error("`trailer` must be a raw vector");
    StepReport r;
    ScanTotals t;
    // This error leaves before finalizeEngine, so the pointer still owns the engine and a later
    // stop or the garbage collector frees it.
    if (!finishEngine(engine, RAW(trailer), (std::size_t)XLENGTH(trailer), &r, &t))
        Rf_error("the scan engine ran out of memory");
    // The engine is destroyed whether finish() reported success or a failure, so a later step on
    // this pointer ends in the "stopped" error. The code below uses the copies in r and t.
    finalizeEngine(ptr);
    const char* names[] = {"rows", "leftOut", "skipped", "undefinedAfc", "skippedRecords",
                           "bytes", "written", "blocks", "error", ""};
    SEXP out = Rf_protect(Rf_mkNamed(VECSXP, names));
    // Totals go out as doubles, which hold whole numbers exactly up to 2^53, whereas an R integer
    // ends at 2^31 - 1.
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(t.rows));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(t.leftOut));
    // Reason 0 has no slot, so reason k sits at element k - 1. The vector is stored in `out` on
    // the next line, which protects it before `reasons` is allocated.
    SEXP skipped = Rf_allocVector(REALSXP, skipReasonCount - 1);
    SET_VECTOR_ELT(out, 2, skipped);
    SEXP reasons = Rf_protect(Rf_allocVector(STRSXP, skipReasonCount - 1));
    for (int k = 1; k < skipReasonCount; ++k) {
        REAL(skipped)[k - 1] = t.skipped[k];
        SET_STRING_ELT(reasons, k - 1, Rf_mkChar(scanSkipText(k)));
    }
    Rf_setAttrib(skipped, R_NamesSymbol, reasons);
    Rf_unprotect(1);
    SET_VECTOR_ELT(out, 3, Rf_ScalarReal(t.undefinedAfc));
    SET_VECTOR_ELT(out, 4, Rf_ScalarReal(t.skippedRecords));
    SET_VECTOR_ELT(out, 5, Rf_ScalarReal(t.bytes));
    SET_VECTOR_ELT(out, 6, Rf_ScalarReal(t.written));
    SET_VECTOR_ELT(out, 7, Rf_ScalarReal(t.blocks));
    if (r.code != failNone) SET_VECTOR_ELT(out, 8, errorList(r.code, r.detail, r.text, -1));
    Rf_unprotect(1);
    return out;
}

namespace {

// Copies the checked slab into g: names into its own bytes (a negative
// length marks NA until the worker points the names at them).
bool copySlab(int n, const double* dosage, int count, const TextRef* const* names,
              const double* pos, SlabGenotypes* g) noexcept
{
    try {
        g->clear(n);
        g->dosage.assign(dosage, dosage + (std::size_t)n * (std::size_t)count);
        g->pos.assign(pos, pos + count);
        std::vector<TextRef>* columns[4] = {&g->id, &g->chrom, &g->ref, &g->alt};
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < 4; ++c) {
                const TextRef& from = names[c][k];
                // The offset is noted before the bytes are appended, so column c of variant k
                // starts at nameOffsets[4 * k + c]. A first variant named rs1, 1, A, G gives
                // offsets 0, 3, 4, 5 in the joined text "rs11AG".
                g->nameOffsets.push_back(g->names.size());
                if (from.bytes) g->names.append(from.bytes, (std::size_t)from.length);
                TextRef to;
                // No pointer can be set yet: a later append may reallocate the joined text, and
                // moving the slab may shift it as well. An empty name has length 0 and NA has -1.
                to.bytes = nullptr;
                to.length = from.bytes ? from.length : -1;
                columns[c]->push_back(to);
            }
        return true;
    } catch (...) {
        return false;
    }
}

// Copies the slab on the calling thread, since R may free or reuse its vectors after the .Call.
// The return value reports whether memory sufficed, and *fed whether the engine takes slabs at
// all.
bool feedEngine(ScanEngine* engine, int task, int n, const double* dosage, int count,
                const TextRef* const* names, const double* pos, bool* fed) noexcept
{
    try {
        SlabGenotypes g;
        if (!copySlab(n, dosage, count, names, pos, &g)) return false;
        *fed = engine->feed(task, std::move(g));
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Task `task`'s genotypes, read by R: dosage samples x variants, variants
// list(id, chrom, pos, ref, alt).
extern "C" SEXP scanEngineFeedC(SEXP ptr, SEXP task, SEXP dosage, SEXP variants)
{
    ScanEngine* engine = engineOf(ptr);
    // R counts tasks from 1 and the engine from 0. The upper limit is tested further down against
    // the plan's task count.
    const int t = oneInt(task, "task", 1, INT_MAX) - 1;
    VariantTable table;
    readVariantTable(variants, &table);
    SEXP dims = Rf_getAttrib(dosage, R_DimSymbol);
    // The tests rely on their order: a plain vector has NULL dims, which fails the type test
    // before INTEGER(dims) is reached.
    if (TYPEOF(dosage) != REALSXP || TYPEOF(dims) != INTSXP || XLENGTH(dims) != 2 ||
        INTEGER(dims)[1] != table.count)
        Rf_error("`dosage` must be a double matrix with one column per variant");
    const int n = INTEGER(dims)[0];
    if (n != engine->plan().n) Rf_error("`dosage` has %d rows for %d samples", n, engine->plan().n);
    if (t >= engine->plan().nTasks) Rf_error("the scan has %d tasks, not %d", engine->plan().nTasks, t + 1);
    // The order id, chrom, ref, alt must match the columns array in copySlab, which pairs the two
    // by position.
    const TextRef* names[4] = {table.id, table.chrom, table.ref, table.alt};
    bool fed = false;
    if (!feedEngine(engine, t, n, REAL(dosage), table.count, names, table.pos, &fed))
        Rf_error("the scan engine ran out of memory");
    if (!fed) Rf_error("this scan's genotypes are not handed in from R");
    return R_NilValue;
}

// Can be called again, or after scanEngineFinishC, without effect, and other R values are ignored,
// so R cleanup code need not know the engine's state.
extern "C" SEXP scanEngineStopC(SEXP ptr)
{
    if (TYPEOF(ptr) == EXTPTRSXP) finalizeEngine(ptr);
    return R_NilValue;
}

// Reports facts of the build that need no engine. When htslib is FALSE, readSource refuses a plan
// of kind "vcf", so R can choose another route beforehand.
extern "C" SEXP scanEngineFactsC()
{
    const char* names[] = {"fitValues", "passCap", "htslib", ""};
    SEXP out = Rf_protect(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(FIT_RESULT_LENGTH));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(fitPassCap()));
    SET_VECTOR_ELT(out, 2, Rf_ScalarLogical(vcfSourceBuilt()));
    Rf_unprotect(1);
    return out;
}

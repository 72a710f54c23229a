// One VCF record as text, as htslib formats it for the reader: its fixed
// fields, and the dosages its GT calls give. The reader hands the records
// over as text because the calls of a haploid sample in a diploid record
// keep their ploidy there ("0" beside "0/1"), and because one call per
// record is far cheaper from R than one call per field.
#include "../exact_math.h"
#include "vcf_text_record.h"

#include <cstring>

namespace {

// Tab-separated fields of [at, end), one after another; `at` is null once
// the last field has been taken.
struct FieldCursor {
    const char* at;
    const char* end;
};

bool nextField(FieldCursor* c, TextSpan* field)
{
    if (!c->at) return false;
    const char* tab = (const char*)std::memchr(c->at, '\t', (std::size_t)(c->end - c->at));
    const char* stop = tab ? tab : c->end;
    field->start = c->at;
    field->length = (std::size_t)(stop - c->at);
    c->at = tab ? tab + 1 : nullptr;
    return true;
}

bool isDigits(const TextSpan& s)
{
    if (!s.length) return false;
    for (std::size_t i = 0; i < s.length; ++i)
        if (s.start[i] < '0' || s.start[i] > '9') return false;
    return true;
}

// The place of key among the colon-separated keys, or -1.
int keyIndex(const TextSpan& keys, const char* key, std::size_t keyLength)
{
    const char* p = keys.start;
    const char* end = keys.start + keys.length;
    for (int k = 0; p <= end; ++k) {
        const char* colon = (const char*)std::memchr(p, ':', (std::size_t)(end - p));
        const char* stop = colon ? colon : end;
        if ((std::size_t)(stop - p) == keyLength && !std::memcmp(p, key, keyLength))
            return k;
        if (!colon) break;
        p = colon + 1;
    }
    return -1;
}

} // namespace

bool splitVcfRecord(const char* line, std::size_t length, VcfTextRecord* r)
{
    while (length && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    FieldCursor c = {line, line + length};
    TextSpan qual, filter, info;
    if (!nextField(&c, &r->chrom) || !nextField(&c, &r->pos) || !nextField(&c, &r->id) ||
        !nextField(&c, &r->ref) || !nextField(&c, &r->alt) || !nextField(&c, &qual) ||
        !nextField(&c, &filter) || !nextField(&c, &info))
        return false;
    if (!isDigits(r->pos) || r->pos.length > 15) return false;
    r->format.start = line + length;
    r->format.length = 0;
    r->samples = r->format;
    r->gtIndex = -1;
    if (nextField(&c, &r->format)) {
        r->gtIndex = keyIndex(r->format, "GT", 2);
        if (c.at) {
            r->samples.start = c.at;
            r->samples.length = (std::size_t)(c.end - c.at);
        }
    }
    return true;
}

bool hasSingleAlt(const VcfTextRecord& r)
{
    if (!r.alt.length) return false;
    if (r.alt.length == 1 && r.alt.start[0] == '.') return false;
    return !std::memchr(r.alt.start, ',', r.alt.length);
}

GtDecoding decodeGtDosages(const VcfTextRecord& r, int ns, double missing, double* out)
{
    // One forward pass over the sample columns.
    const char* p = r.samples.start;
    const char* const end = r.samples.start + r.samples.length;
    bool more = r.samples.length > 0;
    for (int s = 0; s < ns; ++s) {
        if (!more) return gtMissingColumns;
        // To the GT subfield; a column that stops before it holds no call.
        int k = 0;
        for (; k < r.gtIndex && p < end && *p != '\t'; ++p)
            if (*p == ':') ++k;
        bool absent = k < r.gtIndex || p == end || *p == '\t' || *p == ':';
        double dosage = 0;
        int alleles = 0;
        if (!absent) {
            // Alleles separated by '/' or '|'; one missing allele makes the
            // call missing, but the rest still count towards its ploidy.
            for (;;) {
                if (*p == '.') {
                    absent = true;
                    ++p;
                } else if (*p == '-' && p + 1 < end && p[1] >= '0' && p[1] <= '9') {
                    // htslib writes a GT value it stored as missing but not
                    // as a missing allele (a column that stops before a GT
                    // placed after other keys) as a negative code.
                    absent = true;
                    for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {}
                } else if (*p >= '0' && *p <= '9') {
                    long code = 0;
                    for (; p < end && *p >= '0' && *p <= '9'; ++p)
                        if (code < 1000000000L) code = code * 10 + (*p - '0');
                    dosage += (double)code;
                } else {
                    return gtUnreadable;
                }
                ++alleles;
                if (p == end || *p == '\t' || *p == ':') break;
                if (*p != '/' && *p != '|') return gtUnreadable;
                ++p;
                if (p == end || *p == '\t' || *p == ':') return gtUnreadable;
            }
        }
        if (alleles > 2) return gtNotDiploid;
        out[s] = absent ? missing : dosage;
        // Past the rest of the column and its tab.
        if (p < end && *p != '\t') {
            const char* tab = (const char*)std::memchr(p, '\t', (std::size_t)(end - p));
            p = tab ? tab : end;
        }
        more = p < end;
        if (more) ++p;
    }
    return gtDecoded;
}

double vcfPosition(const VcfTextRecord& r)
{
    double pos = 0;
    for (std::size_t i = 0; i < r.pos.length; ++i) pos = pos * 10 + (r.pos.start[i] - '0');
    return pos;
}

// Genotypes of an indexed VCF or BCF file read by region through htslib,
// each worker thread with its own handle and index: the dosages and names
// R/read-vcf.R gives for the same region (DS where the record has it and
// the header declares it, else GT; biallelic records only; IDs of "." or
// shared with another record of the file named chrom:pos:ref:alt).
#ifndef MORVANE_GENOTYPES_VCF_SOURCE_H
#define MORVANE_GENOTYPES_VCF_SOURCE_H

#include "slab_source.h"

struct VcfLayout {
    const char* path;
    const int* samples;      // per study sample, its place in the header
    int nShared;
    const TextRef* shared;   // IDs that more than one record carries
    bool hasDs;              // the header declares FORMAT DS
    bool checkWhole;         // every record of the (text) file must parse
    double na;
};

// Whether the package was built with htslib.
bool vcfSourceBuilt();

// Null when built without htslib.
SlabSource* newVcfSource(const VcfLayout& layout, int n, int threads);

#endif

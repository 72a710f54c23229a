// Placeholder until the htslib reader lands.
#include "vcf_source.h"
bool vcfSourceBuilt() { return false; }
SlabSource* newVcfSource(const VcfLayout&, int, int) { return nullptr; }

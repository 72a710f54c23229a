// Whether this CPU and its operating system run the wide (AVX2) lanes.
#ifndef MORVANE_KERNELS_CPU_FEATURES_H
#define MORVANE_KERNELS_CPU_FEATURES_H

// Asks the CPU each time (a few instructions, once per call of the batch
// scan); nothing is cached, so the library keeps no state.
bool cpuHasWideLanes();

#endif

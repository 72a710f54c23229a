// Whether this CPU and its operating system run the wide (AVX2, AVX-512F)
// lanes.
#ifndef MORVANE_KERNELS_CPU_FEATURES_H
#define MORVANE_KERNELS_CPU_FEATURES_H

// Asks the CPU each time (a few instructions, once per call of the batch
// scan); nothing is cached, so the library keeps no state.
bool cpuHasWideLanes();

// Whether it also runs the oct (AVX-512F) lanes: the feature bit and an
// operating system that saves the ZMM registers and opmasks.
bool cpuHasOctLanes();

#endif

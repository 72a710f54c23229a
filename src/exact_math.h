// Included first by every file that does floating-point work.
//
// Results are defined to the last bit by the order of operations, so the
// compiler must never contract a product and a sum into one fused
// multiply-add, nor relax IEEE semantics, whatever flags the user's R was
// built with (GCC contracts across statements by default in GNU modes, and
// -march=native enables FMA units). Compiler flags in Makevars cannot carry
// this guarantee portably -- R CMD check rejects -f options there, and a
// user's CXXFLAGS may come after ours -- so it lives in the source:
//   * GCC: the optimize pragma turns contraction and fast-math off for every
//     function that follows, overriding the command line;
//   * clang: its own pragma, which has the same effect;
//   * everyone else: the standard pragma.
// The products are also written as separate statements from the sums, so a
// compiler that only contracts within one expression has nothing to fuse.
#ifndef MORVANE_EXACT_MATH_H
#define MORVANE_EXACT_MATH_H

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off", "no-fast-math")
#else
#pragma STDC FP_CONTRACT OFF
#endif

#endif

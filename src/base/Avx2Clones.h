#pragma once

// Marks a function to be built for AVX2 as well as the baseline; the loader picks one for
// the CPU. Without FMA (and with contraction off) both give the same bits. Not under the
// thread sanitizer: the loader runs the pick before the sanitizer's runtime is up, which
// crashes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ONDREL_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ONDREL_AVX2_CLONES
#endif

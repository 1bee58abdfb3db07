#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define ONDREL_FLUSH_DENORMALS 1
#endif

namespace feedback::test
{
// Denormals flushed to zero while it lives, as the plug-in's frame has them for every block:
// decaying states only reach exact zero that way. A no-op where the flags are unknown.
class FlushDenormals
{
public:
#ifdef ONDREL_FLUSH_DENORMALS
    FlushDenormals()
        : saved(_mm_getcsr())
    {
        // Flush-to-zero and denormals-are-zero, as the framework's ScopedNoDenormals sets.
        _mm_setcsr(saved | 0x8040u);
    }
    ~FlushDenormals()
    {
        _mm_setcsr(saved);
    }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    unsigned int saved;
#endif
};
} // namespace feedback::test

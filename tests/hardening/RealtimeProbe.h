#pragma once

namespace feedback::test
{
// Counts heap and lock calls made by the calling thread while armed. The test binary that
// links RealtimeProbe.cpp replaces malloc, free, operator new and delete and the pthread
// mutex and rwlock entry points; other threads are never counted.
class RealtimeProbe
{
public:
    struct Counts
    {
        long allocations = 0; // malloc, calloc, realloc, aligned forms, operator new
        long frees = 0;       // free, operator delete
        long locks = 0;       // pthread mutex and rwlock acquisitions

        long total() const { return allocations + frees + locks; }
    };

    // Starts counting on this thread from zero.
    static void arm();
    // Stops counting and returns what was counted since arm().
    static Counts disarm();
};
} // namespace feedback::test

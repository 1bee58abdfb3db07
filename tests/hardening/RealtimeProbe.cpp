/*
 * Puts counting versions in front of the heap functions, operator new and delete, and the pthread
 * mutex and rwlock acquisitions, then passes each call on to the real implementation. Heap calls
 * go to glibc's __libc_ functions, lock calls through pointers looked up with dlsym. The switch
 * and the tally belong to one thread, so arm() and disarm() have to run on the thread being
 * measured. Calls are forwarded in the same way whether or not counting is on.
 */
#include "RealtimeProbe.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <new>

// glibc's own allocator entry points: the replacements below forward to them.
// NOLINTBEGIN(bugprone-reserved-identifier): glibc's names, declared as glibc exports them
extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* pointer, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
    void __libc_free(void* pointer);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace
{
// Thread-local, so the framework's own threads never show up in a count.
thread_local bool counting = false;
// Keeps its values after disarm(); only the next arm() clears them.
thread_local feedback::test::RealtimeProbe::Counts counts;

void countAllocation() noexcept
{
    if (counting)
        ++counts.allocations;
}

void countFree() noexcept
{
    if (counting)
        ++counts.frees;
}

void countLock() noexcept
{
    if (counting)
        ++counts.locks;
}

using MutexFunction = int (*)(pthread_mutex_t*);
using RwlockFunction = int (*)(pthread_rwlock_t*);

// Resolved on first use as well as before main: a static constructor elsewhere may lock
// before this file's initialisers have run.
template <typename Function>
Function resolve(Function& function, const char* name) noexcept
{
    // RTLD_NEXT searches the objects after this one. A default search could find the replacement
    // below, which would then call itself without end.
    if (function == nullptr)
        function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    return function;
}

// Constant-initialised, so they are null rather than garbage before any constructor runs.
MutexFunction realMutexLock = nullptr;
MutexFunction realMutexTrylock = nullptr;
RwlockFunction realRdlock = nullptr;
RwlockFunction realWrlock = nullptr;

bool resolveAll() noexcept
{
    // The && stops at the first name that fails. Pointers left null here are looked up again when
    // their function is first called.
    return resolve(realMutexLock, "pthread_mutex_lock") != nullptr &&
           resolve(realMutexTrylock, "pthread_mutex_trylock") != nullptr &&
           resolve(realRdlock, "pthread_rwlock_rdlock") != nullptr &&
           resolve(realWrlock, "pthread_rwlock_wrlock") != nullptr;
}

// Exists for its initialiser: dlsym may itself allocate or lock, so the lookups are done before a
// test can be armed.
[[maybe_unused]] const bool resolvedBeforeMain = resolveAll();

void* allocate(size_t size)
{
    // The tally is made here and the call goes straight to glibc. Going through the replaced
    // malloc would count one new as two allocations.
    countAllocation();
    // operator new must give a non-null pointer even for zero bytes, while malloc(0) may return
    // null, which would be taken for failure. A size of 0 therefore asks for 1 byte.
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(size_t size, std::align_val_t alignment)
{
    countAllocation();
    if (void* p = __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Serves plain and aligned memory alike, since __libc_free also takes blocks from __libc_memalign.
void release(void* pointer) noexcept
{
    countFree();
    __libc_free(pointer);
}
} // namespace

namespace feedback::test
{
void RealtimeProbe::arm()
{
    // Cleared before counting starts, so nothing from an earlier run remains.
    counts = {};
    counting = true;
}

RealtimeProbe::Counts RealtimeProbe::disarm()
{
    counting = false;
    return counts;
}
} // namespace feedback::test

extern "C"
{
    void* malloc(size_t size)
    {
        countAllocation();
        return __libc_malloc(size);
    }

    void* calloc(size_t count, size_t size)
    {
        countAllocation();
        return __libc_calloc(count, size);
    }

    void* realloc(void* pointer, size_t size)
    {
        // Counts as one allocation and no free, even when glibc moves the block and gives up the
        // old one.
        countAllocation();
        return __libc_realloc(pointer, size);
    }

    void* memalign(size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** result, size_t alignment, size_t size)
    {
        countAllocation();
        // The error is the return value here, and *result is left untouched on failure.
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }

    void free(void* pointer)
    {
        // The tally comes before the pointer is looked at, so free(nullptr) counts as well.
        countFree();
        __libc_free(pointer);
    }

    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        // Counts the attempt, before any wait. Unlocking is not replaced, so a lock and unlock
        // pair adds 1.
        countLock();
        return resolve(realMutexLock, "pthread_mutex_lock")(mutex);
    }

    int pthread_mutex_trylock(pthread_mutex_t* mutex)
    {
        // A trylock that finds the mutex taken still counts.
        countLock();
        return resolve(realMutexTrylock, "pthread_mutex_trylock")(mutex);
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        countLock();
        return resolve(realRdlock, "pthread_rwlock_rdlock")(lock);
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        countLock();
        return resolve(realWrlock, "pthread_rwlock_wrlock")(lock);
    }
}

void* operator new(size_t size)
{
    return allocate(size);
}

void* operator new[](size_t size)
{
    return allocate(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    // Does not use allocate(), whose bad_alloc would end the program in a noexcept function.
    // Failure is returned as null.
    countAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}

void* operator new(size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new[](size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void operator delete(void* pointer) noexcept
{
    release(pointer);
}

void operator delete[](void* pointer) noexcept
{
    release(pointer);
}

void operator delete(void* pointer, size_t) noexcept
{
    // The size is not needed, because glibc finds it from the block itself.
    release(pointer);
}

void operator delete[](void* pointer, size_t) noexcept
{
    release(pointer);
}

void operator delete(void* pointer, std::align_val_t) noexcept
{
    release(pointer);
}

void operator delete[](void* pointer, std::align_val_t) noexcept
{
    release(pointer);
}

void operator delete(void* pointer, size_t, std::align_val_t) noexcept
{
    release(pointer);
}

void operator delete[](void* pointer, size_t, std::align_val_t) noexcept
{
    release(pointer);
}

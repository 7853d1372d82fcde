// Test controls of the fake "libnativewindow.so": counters, failure switches
// and a hook run on every lock (to copy what the GPU drew into the memory).
#pragma once
#include "Android/plugin/QXNativeWindowApi.h"

extern "C" {

struct FakeNativeWindowStats {
    int allocations;  // successful AHardwareBuffer_allocate calls
    int liveBuffers;  // buffers whose last reference has not been dropped
    int acquires;
    int releases;     // every AHardwareBuffer_release, the allocation's own included
    int locks;
    int unlocks;
    int badCalls;     // calls on a buffer that is not live, unlocks without a lock, ...
};

typedef void (*FakeNativeWindowLockHook)(AHardwareBuffer* buffer, void* memory, const AHardwareBuffer_Desc* desc,
                                         void* user);

void fakeNativeWindow_reset(void);
FakeNativeWindowStats fakeNativeWindow_stats(void);
// The next `count` allocations fail.
void fakeNativeWindow_failAllocations(int count);
// Locks fail while set.
void fakeNativeWindow_failLocks(int fail);
void fakeNativeWindow_setLockHook(FakeNativeWindowLockHook hook, void* user);
// The hardware buffer behind a native window buffer, or null.
AHardwareBuffer* fakeNativeWindow_bufferOfWindow(void* windowBuffer);
// References currently held on a buffer (0 once it is freed).
int fakeNativeWindow_refs(AHardwareBuffer* buffer);
void* fakeNativeWindow_memory(AHardwareBuffer* buffer);
}

// Function types for looking the controls up with dlsym.
typedef void (*PFN_fakeNativeWindow_reset)(void);
typedef FakeNativeWindowStats (*PFN_fakeNativeWindow_stats)(void);
typedef void (*PFN_fakeNativeWindow_failAllocations)(int);
typedef void (*PFN_fakeNativeWindow_failLocks)(int);
typedef void (*PFN_fakeNativeWindow_setLockHook)(FakeNativeWindowLockHook, void*);
typedef AHardwareBuffer* (*PFN_fakeNativeWindow_bufferOfWindow)(void*);
typedef int (*PFN_fakeNativeWindow_refs)(AHardwareBuffer*);
typedef void* (*PFN_fakeNativeWindow_memory)(AHardwareBuffer*);

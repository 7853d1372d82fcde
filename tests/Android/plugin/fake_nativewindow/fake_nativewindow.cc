// A stand-in for the platform's "libnativewindow.so", built only for tests
// (FAKE_WITHOUT_NATIVE_HANDLE or FAKE_WITHOUT_WINDOW_BUFFER leave one function out):
// hardware buffers in ordinary memory, with every reference counted. Freed
// buffers are kept (marked dead) until reset, so a late call on one is
// counted as a bad call instead of touching freed memory.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FakeNativeWindow.h"

namespace {

// Marks a WindowBuffer filled in by AHardwareBuffer_allocate; fakeNativeWindow_bufferOfWindow
// checks it besides the address.
constexpr uint32_t kWindowMagic = 0x57494e44;

// Lies inside its AHardwareBuffer. The native handle and the native window buffer given out are
// both the address of this member, cast.
struct WindowBuffer {
    uint32_t magic;
    AHardwareBuffer* owner;
};

} // namespace

// Live while refs is above zero. The memory goes with the last reference, the struct itself only
// in fakeNativeWindow_reset.
struct AHardwareBuffer {
    AHardwareBuffer_Desc desc;
    unsigned char* memory;
    int refs;
    bool locked;
    WindowBuffer window;
};

namespace {

FakeNativeWindowStats gStats{};
int gFailAllocations = 0;
bool gFailLocks = false;
FakeNativeWindowLockHook gLockHook = nullptr;
void* gLockHookUser = nullptr;
// Holds dead buffers beside live ones, so presence in the list alone does not mean that a buffer
// is usable.
std::vector<AHardwareBuffer*>& buffers()
{
    static std::vector<AHardwareBuffer*> all;
    return all;
}

bool live(const AHardwareBuffer* buffer)
{
    // The pointer is compared with the list before refs is read, so an unknown or stale pointer is
    // never dereferenced.
    if (buffer == nullptr)
        return false;
    for (const AHardwareBuffer* b : buffers())
        if (b == buffer)
            return b->refs > 0;
    return false;
}

} // namespace

extern "C" {

void fakeNativeWindow_reset(void)
{
    // Dead buffers have a null memory pointer, on which free does nothing. Buffers still
    // referenced are freed too, so no pointer from before a reset may be used as a buffer
    // afterwards.
    for (AHardwareBuffer* b : buffers()) {
        std::free(b->memory);
        delete b;
    }
    buffers().clear();
    gStats = FakeNativeWindowStats{};
    gFailAllocations = 0;
    gFailLocks = false;
    gLockHook = nullptr;
    gLockHookUser = nullptr;
}

FakeNativeWindowStats fakeNativeWindow_stats(void) { return gStats; }
void fakeNativeWindow_failAllocations(int count) { gFailAllocations = count; }
void fakeNativeWindow_failLocks(int fail) { gFailLocks = fail != 0; }

void fakeNativeWindow_setLockHook(FakeNativeWindowLockHook hook, void* user)
{
    gLockHook = hook;
    gLockHookUser = user;
}

AHardwareBuffer* fakeNativeWindow_bufferOfWindow(void* windowBuffer)
{
    // There is no test for liveness here: a buffer whose count has dropped to zero is still found
    // until reset.
    for (AHardwareBuffer* b : buffers())
        if (&b->window == windowBuffer && b->window.magic == kWindowMagic)
            return b;
    return nullptr;
}

int fakeNativeWindow_refs(AHardwareBuffer* buffer) { return live(buffer) ? buffer->refs : 0; }
void* fakeNativeWindow_memory(AHardwareBuffer* buffer) { return live(buffer) ? buffer->memory : nullptr; }

int AHardwareBuffer_allocate(const AHardwareBuffer_Desc* desc, AHardwareBuffer** outBuffer)
{
    // One layer and RGBA only. Refused arguments give -22 and count as a bad call, while a failed
    // allocation gives -12 and does not.
    if (desc == nullptr || outBuffer == nullptr || desc->width == 0 || desc->height == 0 || desc->layers != 1 ||
        desc->format != qx_hardware_buffer::kFormatR8G8B8A8) {
        ++gStats.badCalls;
        return -22;
    }
    // A GPU data buffer needs the BLOB format, which this is not.
    if ((desc->usage & qx_hardware_buffer::kUsageGpuDataBuffer) != 0) {
        ++gStats.badCalls;
        return -22;
    }
    // Tested after the arguments, so a refused call does not use up a requested failure.
    if (gFailAllocations > 0) {
        --gFailAllocations;
        return -12;
    }
    AHardwareBuffer* b = new AHardwareBuffer{};
    b->desc = *desc;
    // Rows padded to 16 pixels, as gralloc pads them.
    b->desc.stride = (desc->width + 15u) / 16u * 16u;
    // Four bytes per pixel over the padded rows: a width of 100 gives (100 + 15) / 16 * 16 = 112
    // pixels, or 448 bytes a row. The memory starts zeroed.
    b->memory = static_cast<unsigned char*>(std::calloc(size_t(b->desc.stride) * desc->height, 4));
    if (b->memory == nullptr) {
        delete b;
        return -12;
    }
    b->refs = 1;
    b->window = WindowBuffer{kWindowMagic, b};
    buffers().push_back(b);
    ++gStats.allocations;
    ++gStats.liveBuffers;
    *outBuffer = b;
    return 0;
}

void AHardwareBuffer_acquire(AHardwareBuffer* buffer)
{
    // A count of zero is final: acquiring a dead buffer is a bad call and does not revive it.
    if (!live(buffer)) {
        ++gStats.badCalls;
        return;
    }
    ++buffer->refs;
    ++gStats.acquires;
}

void AHardwareBuffer_release(AHardwareBuffer* buffer)
{
    if (!live(buffer)) {
        ++gStats.badCalls;
        return;
    }
    ++gStats.releases;
    if (--buffer->refs == 0) {
        --gStats.liveBuffers;
        std::free(buffer->memory);
        // Cleared so that fakeNativeWindow_reset does not free the same memory again.
        buffer->memory = nullptr;
    }
}

void AHardwareBuffer_describe(const AHardwareBuffer* buffer, AHardwareBuffer_Desc* outDesc)
{
    if (!live(buffer) || outDesc == nullptr) {
        ++gStats.badCalls;
        return;
    }
    *outDesc = buffer->desc;
}

#ifndef FAKE_WITHOUT_NATIVE_HANDLE
const native_handle* AHardwareBuffer_getNativeHandle(const AHardwareBuffer* buffer)
{
    // A buffer that is not live gives null without counting a bad call, unlike the conversion to a
    // window buffer below.
    return live(buffer) ? reinterpret_cast<const native_handle*>(&buffer->window) : nullptr;
}
#endif

int AHardwareBuffer_lock(AHardwareBuffer* buffer, uint64_t usage, int32_t fence, const ARect* rect,
                         void** outVirtualAddress)
{
    // Only a lock of the whole buffer for CPU reading, without a fence, is accepted, and the usage
    // must be part of what was allocated: for a buffer of usage 0x303 a lock with 3 passes, as
    // 0x303 & 3 is 3.
    if (!live(buffer) || outVirtualAddress == nullptr || buffer->locked || fence != -1 || rect != nullptr ||
        (usage & ~qx_hardware_buffer::kUsageCpuReadMask) != 0 || (buffer->desc.usage & usage) != usage) {
        ++gStats.badCalls;
        return -22;
    }
    // A requested failure leaves the buffer unlocked and the counters as they were, so no unlock
    // is due after it.
    if (gFailLocks)
        return -16;
    // Runs before the address is handed out, so the caller reads what the hook has written.
    if (gLockHook != nullptr)
        gLockHook(buffer, buffer->memory, &buffer->desc, gLockHookUser);
    buffer->locked = true;
    ++gStats.locks;
    *outVirtualAddress = buffer->memory;
    return 0;
}

int AHardwareBuffer_unlock(AHardwareBuffer* buffer, int32_t* fence)
{
    if (!live(buffer) || !buffer->locked) {
        ++gStats.badCalls;
        return -22;
    }
    buffer->locked = false;
    ++gStats.unlocks;
    // Minus one stands for no fence: there is nothing left to wait for.
    if (fence != nullptr)
        *fence = -1;
    return 0;
}

#ifndef FAKE_WITHOUT_WINDOW_BUFFER
// Defined last, so that it lies after AHardwareBuffer_unlock in the image:
// the kernel finds it by walking forward from there.
ANativeWindowBuffer* AHardwareBuffer_to_ANativeWindowBuffer(AHardwareBuffer* buffer)
{
    if (!live(buffer)) {
        ++gStats.badCalls;
        return nullptr;
    }
    return reinterpret_cast<ANativeWindowBuffer*>(&buffer->window);
}
#endif

} // extern "C"

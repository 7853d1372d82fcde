// The hardware-buffer types and entry points of "libnativewindow.so" that the
// zero-copy path looks up at run time. Declared here from what the kernel
// needs; nothing links against the platform library.
#pragma once
#include <cstdint>

struct AHardwareBuffer;
struct ANativeWindowBuffer;
struct native_handle;

// The platform's buffer description record.
struct AHardwareBuffer_Desc {
    uint32_t width;
    uint32_t height;
    uint32_t layers;
    uint32_t format;
    uint64_t usage;
    uint32_t stride; // in pixels, reported by the platform
    uint32_t rfu0;
    uint64_t rfu1;
};

struct ARect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

namespace qx_hardware_buffer {
// 8-bit RGBA, four bytes per pixel.
constexpr uint32_t kFormatR8G8B8A8 = 1;
// Usage bits.
constexpr uint64_t kUsageCpuReadOften = 3;
constexpr uint64_t kUsageCpuReadMask = 0xF;
constexpr uint64_t kUsageGpuSampledImage = 1ULL << 8;
constexpr uint64_t kUsageGpuFramebuffer = 1ULL << 9;
constexpr uint64_t kUsageGpuDataBuffer = 1ULL << 24;
} // namespace qx_hardware_buffer

typedef int (*PFN_AHardwareBuffer_allocate)(const AHardwareBuffer_Desc* desc, AHardwareBuffer** outBuffer);
typedef void (*PFN_AHardwareBuffer_acquire)(AHardwareBuffer* buffer);
typedef void (*PFN_AHardwareBuffer_release)(AHardwareBuffer* buffer);
typedef void (*PFN_AHardwareBuffer_describe)(const AHardwareBuffer* buffer, AHardwareBuffer_Desc* outDesc);
typedef int (*PFN_AHardwareBuffer_lock)(AHardwareBuffer* buffer, uint64_t usage, int32_t fence, const ARect* rect,
                                        void** outVirtualAddress);
typedef int (*PFN_AHardwareBuffer_unlock)(AHardwareBuffer* buffer, int32_t* fence);
typedef const native_handle* (*PFN_AHardwareBuffer_getNativeHandle)(const AHardwareBuffer* buffer);
typedef ANativeWindowBuffer* (*PFN_AHardwareBuffer_to_ANativeWindowBuffer)(AHardwareBuffer* buffer);

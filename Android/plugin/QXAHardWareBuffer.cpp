#include "Android/plugin/QXAHardWareBuffer.h"

#include <dlfcn.h>

#include <cstring>

#include "Android/plugin/QXLog.h"

#define QX_LOG_SOURCE "Android/plugin/QXAHardWareBuffer"

void* mNativeWindowAddr = nullptr;
PFN_AHardwareBuffer_allocate fAllocate = nullptr;
PFN_AHardwareBuffer_acquire fAcquire = nullptr;
PFN_AHardwareBuffer_release fRelease = nullptr;
PFN_AHardwareBuffer_describe fDescribe = nullptr;
PFN_AHardwareBuffer_lock fLock = nullptr;
PFN_AHardwareBuffer_unlock fUnlock = nullptr;
PFN_AHardwareBuffer_getNativeHandle fGetNativeHandle = nullptr;
PFN_AHardwareBuffer_to_ANativeWindowBuffer fGetNativeWindowBuffer = nullptr;

namespace {

constexpr int kEINVAL = 22;
constexpr int kBufferSideLimit = 4096;
const char kWindowBufferSymbol[] = "AHardwareBuffer_to_ANativeWindowBuffer";
// The probe walks the library image in 8-byte steps; this bounds it (512 MB)
// should the image never seem to end.
constexpr long kMaxProbeSteps = 64L * 1024 * 1024;

template <typename T>
bool lookUp(void* library, const char* name, T* slot)
{
    *slot = reinterpret_cast<T>(dlsym(library, name));
    return *slot != nullptr;
}

void clearTable()
{
    fAllocate = nullptr;
    fAcquire = nullptr;
    fRelease = nullptr;
    fDescribe = nullptr;
    fLock = nullptr;
    fUnlock = nullptr;
    fGetNativeHandle = nullptr;
    fGetNativeWindowBuffer = nullptr;
}

// The conversion to a native window buffer is not exported for lookup, but
// its name is in the library's symbol table: walk the image from a known
// function and ask dladdr for the nearest symbol at each step.
void probeNativeWindowBuffer()
{
    Dl_info reference{};
    if (dladdr(reinterpret_cast<void*>(fUnlock), &reference) == 0 || reference.dli_fname == nullptr)
        return;
    uintptr_t probe = reinterpret_cast<uintptr_t>(fUnlock);
    for (long step = 0; step < kMaxProbeSteps; ++step, probe += 8) {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(probe), &info) == 0 || info.dli_fname == nullptr ||
            std::strcmp(info.dli_fname, reference.dli_fname) != 0)
            break;
        if (info.dli_sname == nullptr || std::strstr(info.dli_sname, kWindowBufferSymbol) == nullptr)
            continue;
        if (reinterpret_cast<uintptr_t>(info.dli_saddr) <= reinterpret_cast<uintptr_t>(fGetNativeWindowBuffer))
            continue;
        fGetNativeWindowBuffer = reinterpret_cast<PFN_AHardwareBuffer_to_ANativeWindowBuffer>(info.dli_saddr);
        QX_ZLOGI("%llx: %s, %p, %s, %p", static_cast<unsigned long long>(probe), info.dli_fname, info.dli_fbase,
                 info.dli_sname != nullptr ? info.dli_sname : "Is null", info.dli_saddr);
    }
}

} // namespace

bool QXAHardwareBuffer::init()
{
    if (mNativeWindowAddr != nullptr)
        return true;
    // A library loaded again may sit elsewhere: nothing of an earlier load is kept.
    clearTable();
    mNativeWindowAddr = dlopen("libnativewindow.so", RTLD_NOW);
    if (mNativeWindowAddr != nullptr) {
        const bool complete = lookUp(mNativeWindowAddr, "AHardwareBuffer_allocate", &fAllocate) &&
                              lookUp(mNativeWindowAddr, "AHardwareBuffer_acquire", &fAcquire) &&
                              lookUp(mNativeWindowAddr, "AHardwareBuffer_release", &fRelease) &&
                              lookUp(mNativeWindowAddr, "AHardwareBuffer_describe", &fDescribe) &&
                              lookUp(mNativeWindowAddr, "AHardwareBuffer_lock", &fLock) &&
                              lookUp(mNativeWindowAddr, "AHardwareBuffer_unlock", &fUnlock) &&
                              lookUp(mNativeWindowAddr, "AHardwareBuffer_getNativeHandle", &fGetNativeHandle);
        if (!complete) {
            dlclose(mNativeWindowAddr);
            mNativeWindowAddr = nullptr;
            clearTable();
            QX_ZLOGE("Get fail");
        } else {
            probeNativeWindowBuffer();
            if (fGetNativeWindowBuffer == nullptr) {
                dlclose(mNativeWindowAddr);
                mNativeWindowAddr = nullptr;
                clearTable();
                QX_ZLOGE("Get fGetNativeWindowBuffer fail");
            }
        }
    }
    QX_ZLOGI("Get function by symbol Get:\n"
             "mNativeWindowAddr        = %p\n"
             "fGetNativeWindowBuffer   = %p\n"
             "fAllocate                = %p\n"
             "fAcquire                 = %p\n"
             "fRelease                 = %p\n"
             "fDescribe                = %p\n"
             "fLock                    = %p\n"
             "fUnlock                  = %p",
             mNativeWindowAddr, reinterpret_cast<void*>(fGetNativeWindowBuffer), reinterpret_cast<void*>(fAllocate),
             reinterpret_cast<void*>(fAcquire), reinterpret_cast<void*>(fRelease),
             reinterpret_cast<void*>(fDescribe), reinterpret_cast<void*>(fLock), reinterpret_cast<void*>(fUnlock));
    return mNativeWindowAddr != nullptr;
}

bool QXAHardwareBuffer::deinit()
{
    if (mNativeWindowAddr != nullptr)
        dlclose(mNativeWindowAddr);
    mNativeWindowAddr = nullptr;
    // The pointers lead into the closed library: drop them with it.
    clearTable();
    return true;
}

bool QXAHardwareBuffer::isSupport() { return mNativeWindowAddr != nullptr; }

int QXAHardwareBuffer::alignToCustomPixelSizeLimited(int size, int limit)
{
    if (size >= limit)
        return limit;
    return size - size % 256;
}

QXAHardwareBuffer::QXAHardwareBuffer(int maxTextureSize) : maxTextureSize(maxTextureSize)
{
    AHardwareBuffer_Desc desc{};
    initAcquireAHBDesc(desc);
    allocBuffer(desc);
}

QXAHardwareBuffer::QXAHardwareBuffer(int maxTextureSize, int width, int height) : maxTextureSize(maxTextureSize)
{
    AHardwareBuffer_Desc desc{};
    initAcquireAHBDesc(desc);
    desc.width = static_cast<uint32_t>(width);
    desc.height = static_cast<uint32_t>(height);
    desc.stride = static_cast<uint32_t>(width);
    allocBuffer(desc);
}

QXAHardwareBuffer::~QXAHardwareBuffer()
{
    while (acquireCount > 0 && usable())
        releaseBuffer();
    if (usable())
        fRelease(handle);
    handle = nullptr;
}

void QXAHardwareBuffer::initAcquireAHBDesc(AHardwareBuffer_Desc& desc)
{
    const int side = alignToCustomPixelSizeLimited(maxTextureSize, kBufferSideLimit);
    desc = AHardwareBuffer_Desc{};
    desc.width = static_cast<uint32_t>(side);
    desc.height = static_cast<uint32_t>(side);
    desc.layers = 1;
    desc.format = qx_hardware_buffer::kFormatR8G8B8A8;
    // Rendered into by the GPU, sampled by later passes, read by the CPU.
    desc.usage = qx_hardware_buffer::kUsageCpuReadOften | qx_hardware_buffer::kUsageGpuSampledImage |
                 qx_hardware_buffer::kUsageGpuFramebuffer;
    desc.stride = static_cast<uint32_t>(side);
}

bool QXAHardwareBuffer::currentBufferIsSupportTo(const AHardwareBuffer_Desc& desc)
{
    return handle != nullptr && acquireDesc.width >= desc.width && acquireDesc.height >= desc.height &&
           acquireDesc.format == desc.format && acquireDesc.usage == desc.usage;
}

bool QXAHardwareBuffer::usable() const { return isSupport() && handle != nullptr; }

int QXAHardwareBuffer::allocBuffer(const AHardwareBuffer_Desc& desc)
{
    if (currentBufferIsSupportTo(desc))
        return 0;
    if (!isNatvieSupport()) {
        QX_ZLOGE("Allocate fail for native unsupport");
        return -1;
    }
    // An EGL image (or another holder) still uses the current buffer.
    if (handle != nullptr && acquireCount > 0) {
        QX_ZLOGE("Reallocate refused while %d references are held", acquireCount);
        return -1;
    }
    AHardwareBuffer* fresh = nullptr;
    if (fAllocate(&desc, &fresh) != 0 || fresh == nullptr) {
        QX_ZLOGE("Allocate fail");
        return -1;
    }
    if (handle != nullptr)
        fRelease(handle);
    handle = fresh;
    acquireDesc = desc;
    realDesc = AHardwareBuffer_Desc{};
    QX_ZLOGI("Allocate success");
    return 0;
}

bool QXAHardwareBuffer::isNatvieSupport() { return isSupport(); }

void* QXAHardwareBuffer::getClientBuffer()
{
    if (!usable() || fGetNativeWindowBuffer == nullptr) {
        QX_ZLOGE("getClientBuffer");
        return nullptr;
    }
    return fGetNativeWindowBuffer(handle);
}

int QXAHardwareBuffer::lock(int usage, int, int, int, int, void** address)
{
    if (!usable())
        return -kEINVAL;
    return fLock(handle, static_cast<uint64_t>(usage), -1, nullptr, address);
}

int QXAHardwareBuffer::unlock()
{
    if (!usable()) {
        QX_ZLOGE("unlock fail");
        return -kEINVAL;
    }
    return fUnlock(handle, nullptr);
}

void QXAHardwareBuffer::acquireBuffer()
{
    if (!usable()) {
        QX_ZLOGE("acquireBuffer fail at");
        return;
    }
    fAcquire(handle);
    ++acquireCount;
    QX_ZLOGI("acquireBuffer");
}

void QXAHardwareBuffer::releaseBuffer()
{
    if (!usable()) {
        QX_ZLOGE("releaseBuffer fail");
        return;
    }
    if (acquireCount < 1) {
        QX_ZLOGW("Count of release buffer more than acquire buffer");
        return;
    }
    fRelease(handle);
    --acquireCount;
    QX_ZLOGI("releaseBuffer");
}

void QXAHardwareBuffer::getBufferDesc(AHardwareBuffer_Desc* desc)
{
    if (desc == nullptr) {
        QX_ZLOGE("Can not happen for arg is null ptr");
        return;
    }
    *desc = AHardwareBuffer_Desc{};
    if (!usable()) {
        QX_ZLOGE("getBufferDesc not support");
        return;
    }
    fDescribe(handle, &realDesc);
    *desc = realDesc;
}

void QXAHardwareBuffer::getBufferAcquireDesc(AHardwareBuffer_Desc* desc)
{
    if (desc == nullptr) {
        QX_ZLOGE("Can not happen for arg is null ptr");
        return;
    }
    *desc = AHardwareBuffer_Desc{};
    if (usable())
        *desc = acquireDesc;
}

void QXAHardwareBuffer::getBufferRealDesc(AHardwareBuffer_Desc* desc)
{
    if (desc == nullptr) {
        QX_ZLOGE("Can not happen for arg is null ptr");
        return;
    }
    *desc = AHardwareBuffer_Desc{};
    if (usable())
        *desc = realDesc;
}

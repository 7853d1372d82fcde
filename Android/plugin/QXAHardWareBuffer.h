// One hardware buffer (allocated, reference-counted, described, locked) behind
// the graphics buffer interface, with the platform functions looked up at run
// time; the zero-copy path is off wherever the lookup fails.
#pragma once
#include "Android/plugin/QXNativeWindowApi.h"

// The function table, null until QXAHardwareBuffer::init succeeds.
extern void* mNativeWindowAddr;
extern PFN_AHardwareBuffer_allocate fAllocate;
extern PFN_AHardwareBuffer_acquire fAcquire;
extern PFN_AHardwareBuffer_release fRelease;
extern PFN_AHardwareBuffer_describe fDescribe;
extern PFN_AHardwareBuffer_lock fLock;
extern PFN_AHardwareBuffer_unlock fUnlock;
extern PFN_AHardwareBuffer_getNativeHandle fGetNativeHandle;
extern PFN_AHardwareBuffer_to_ANativeWindowBuffer fGetNativeWindowBuffer;

class QXBaseGraphicsBuffer {
public:
    virtual ~QXBaseGraphicsBuffer() = default;
    virtual int allocBuffer(const AHardwareBuffer_Desc& desc) = 0;
    virtual bool isNatvieSupport() = 0;
    virtual void* getClientBuffer() = 0;
    virtual int lock(int usage, int left, int top, int right, int bottom, void** address) = 0;
    virtual int unlock() = 0;
    virtual void acquireBuffer() = 0;
    virtual void releaseBuffer() = 0;
    virtual void getBufferDesc(AHardwareBuffer_Desc* desc) = 0;
    virtual void getBufferAcquireDesc(AHardwareBuffer_Desc* desc) = 0;
    virtual void getBufferRealDesc(AHardwareBuffer_Desc* desc) = 0;
};

class QXAHardwareBuffer : public QXBaseGraphicsBuffer {
public:
    // A square buffer whose side derives from the texture size limit.
    explicit QXAHardwareBuffer(int maxTextureSize);
    // A buffer of exactly width x height (the usage and format of the square one).
    QXAHardwareBuffer(int maxTextureSize, int width, int height);
    ~QXAHardwareBuffer() override;
    QXAHardwareBuffer(const QXAHardwareBuffer&) = delete;
    QXAHardwareBuffer& operator=(const QXAHardwareBuffer&) = delete;

    static bool init();
    static bool deinit();
    static bool isSupport();
    // limit when size >= limit, else size rounded down to a multiple of 256.
    static int alignToCustomPixelSizeLimited(int size, int limit);

    void initAcquireAHBDesc(AHardwareBuffer_Desc& desc);
    bool currentBufferIsSupportTo(const AHardwareBuffer_Desc& desc);
    AHardwareBuffer* getHandle() const { return handle; }
    int getAcquireCount() const { return acquireCount; }

    int allocBuffer(const AHardwareBuffer_Desc& desc) override;
    bool isNatvieSupport() override;
    void* getClientBuffer() override;
    int lock(int usage, int left, int top, int right, int bottom, void** address) override;
    int unlock() override;
    void acquireBuffer() override;
    void releaseBuffer() override;
    void getBufferDesc(AHardwareBuffer_Desc* desc) override;
    void getBufferAcquireDesc(AHardwareBuffer_Desc* desc) override;
    void getBufferRealDesc(AHardwareBuffer_Desc* desc) override;

private:
    bool usable() const;

    AHardwareBuffer* handle = nullptr;
    AHardwareBuffer_Desc acquireDesc{};
    AHardwareBuffer_Desc realDesc{};
    int maxTextureSize;
    int acquireCount = 0;
};

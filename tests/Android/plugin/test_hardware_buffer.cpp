/*
 * Checks the hardware buffer wrapper and the graphics buffer built on it, first with the native
 * library absent, refused or incomplete, then against the fake. The plain tests call deinit where
 * an earlier function table could hide the result, and put the shared texture size limit back
 * themselves. The ZeroCopyTest cases read the fake's counters next to the wrapper's answers, so a
 * reference that is lost or given back twice shows up as a number. Failures are switched on for
 * one call at a time, and the same call is often repeated to show that the object is still usable.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "Android/plugin/QXAHardWareBuffer.h"
#include "Android/plugin/QXGraphicsBuffer.h"
#include "Android/plugin/QXTextureOES.h"
#include "Android/plugin/ZeroCopySupport.h"
#include "support/GLTestEnv.h"
#include "support/LogCapture.h"

using qxtest::fakeEgl;
using qxtest::LogCapture;
using qxtest::ZeroCopyTest;

namespace {

// The buffer's own format and usage at another size.
AHardwareBuffer_Desc descOf(QXAHardwareBuffer& buffer, uint32_t width, uint32_t height)
{
    AHardwareBuffer_Desc desc{};
    // Fills in the buffer's own format and usage, so it has to come before the size is
    // overwritten. The stride is the unpadded width, as a request has it.
    buffer.initAcquireAHBDesc(desc);
    desc.width = width;
    desc.height = height;
    desc.stride = width;
    return desc;
}

} // namespace

TEST(HardwareBuffer, AlignsTheSideToTheLimitOrDownToMultiplesOf256)
{
    struct Case {
        int size, limit, want;
    };
    // Sizes at or above the limit give the limit. Below it whole multiples of 256 count: 1000
    // holds three, so 768, and 255 holds none, so 0.
    for (const Case c : {Case{8192, 4096, 4096}, Case{4096, 4096, 4096}, Case{2048, 4096, 2048},
                         Case{1000, 4096, 768}, Case{255, 4096, 0}})
        EXPECT_EQ(QXAHardwareBuffer::alignToCustomPixelSizeLimited(c.size, c.limit), c.want) << c.size;
}

// Where no "libnativewindow.so" exists (the plain test run), the path stays
// off and every operation answers as if nothing were there.
TEST(HardwareBuffer, WithoutTheLibraryEverythingIsOff)
{
    // RTLD_NOLOAD finds a library that is already in the process, and the second dlopen searches
    // the path. Either success takes a reference, which dlclose gives back before the skip.
    void* probe = dlopen("libnativewindow.so", RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr)
        probe = dlopen("libnativewindow.so", RTLD_NOW);
    if (probe != nullptr) {
        dlclose(probe);
        GTEST_SKIP() << "a libnativewindow.so is on the library path";
    }
    LogCapture log;
    // The log capture must exist before init runs, as the message about the failed lookup is
    // checked afterwards.
    EXPECT_FALSE(QXAHardwareBuffer::init());
    EXPECT_FALSE(QXAHardwareBuffer::isSupport());
    EXPECT_TRUE(log.contains("Get function by symbol", "QXLog"));

    // Constructing without a function table is allowed: the object exists, but has no handle.
    QXAHardwareBuffer buffer(4096);
    EXPECT_EQ(buffer.getHandle(), nullptr);
    EXPECT_TRUE(log.contains("Allocate fail for native unsupport    {At Android/plugin/QXAHardWareBuffer, allocBuffer,"));
    void* address = nullptr;
    EXPECT_EQ(buffer.lock(3, 0, 0, 0, 0, &address), -22);
    EXPECT_EQ(buffer.unlock(), -22);
    EXPECT_EQ(buffer.getClientBuffer(), nullptr);
    buffer.acquireBuffer();
    // With no buffer to hold, an acquire is not counted, so no release is owed for it.
    EXPECT_EQ(buffer.getAcquireCount(), 0);

    const int saved = QXGraphicsBuffer::mMaxTextureSize;
    // The limit is static and outlives the test, hence the saved value. At 4096 it leaves room for
    // a buffer, so the missing library is what keeps the object from being ready.
    QXGraphicsBuffer::mMaxTextureSize = 4096;
    QXGraphicsBuffer graphics(7);
    EXPECT_FALSE(graphics.isReady());
    EXPECT_EQ(graphics.lock(3, 0, 0, 0, 0, &address), -22);
    QXGraphicsBuffer::mMaxTextureSize = saved;
}

// Mesa's vendor is not the one the path requires: init refuses after logging
// the platform, and textures fall back to ordinary storage.
TEST(GraphicsBuffer, InitRefusesANonQualcommGPU)
{
    // Drops a table left by an earlier test, which would otherwise make isSupport true below.
    QXAHardwareBuffer::deinit();
    const int saved = QXGraphicsBuffer::mMaxTextureSize;
    LogCapture log;
    EXPECT_FALSE(QXGraphicsBuffer::init());
    EXPECT_TRUE(log.contains("Platform is Mesa", "QXLog"));
    EXPECT_TRUE(log.contains("Max texture size is", "QXLog"));
    // The absent message tells the two refusals apart: it is the vendor that is rejected here, not
    // the buffer library.
    EXPECT_FALSE(log.contains("QXAHardwareBuffer not support"));
    EXPECT_GE(QXGraphicsBuffer::mMaxTextureSize, 256);
    EXPECT_FALSE(QXAHardwareBuffer::isSupport());
    EXPECT_FALSE(QXGraphicsBuffer::isSupport());
    EXPECT_FALSE(QXTextureOES::isSupport());

    QXTextureOES texture(qxtest::glContext(), false);
    const unsigned char pixels[4 * 4 * 4] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Ordinary storage has to work in full with the path off: 4 x 4 pixels of 4 bytes go in and
    // the same 64 bytes come back.
    ASSERT_TRUE(texture.update(pixels, 4, 4, 4, 4, true));
    EXPECT_FALSE(texture.isUsingBuffer());
    unsigned char record[64] = {};
    void* recordPointer = record;
    EXPECT_FALSE(texture.getBuffer(&recordPointer));
    // Putting back a buffer that was never obtained succeeds, so callers on ordinary storage need
    // no special case.
    EXPECT_TRUE(texture.putBuffer());
    unsigned char back[sizeof(pixels)] = {};
    EXPECT_EQ(texture.readPixelBuffer(back), 64);
    EXPECT_EQ(std::memcmp(back, pixels, sizeof(pixels)), 0);
    QXGraphicsBuffer::mMaxTextureSize = saved;
}

// Run by the "zero_copy_without_*" entries, whose library lacks one function.
TEST(IncompleteNativeWindow, InitRefusesAndLeavesNoTable)
{
    void* library = dlopen("libnativewindow.so", RTLD_NOW);
    if (library == nullptr)
        GTEST_SKIP() << "no libnativewindow.so on the library path";
    // Finds out which function this library lacks, since the expected message depends on it. With
    // a complete library there is nothing to test.
    const bool noHandle = dlsym(library, "AHardwareBuffer_getNativeHandle") == nullptr;
    const bool noConversion = dlsym(library, "AHardwareBuffer_to_ANativeWindowBuffer") == nullptr;
    if (!noHandle && !noConversion) {
        dlclose(library);
        GTEST_SKIP() << "the library on the path is complete";
    }
    QXAHardwareBuffer::deinit();
    LogCapture log;
    EXPECT_FALSE(QXAHardwareBuffer::init());
    EXPECT_FALSE(QXAHardwareBuffer::isSupport());
    EXPECT_EQ(mNativeWindowAddr, nullptr);
    // The incomplete fakes do export the allocate function, so a null here shows that pointers
    // already found are cleared too and no half-filled table stays behind.
    EXPECT_EQ(fAllocate, nullptr);
    EXPECT_EQ(fGetNativeWindowBuffer, nullptr);
    // The missing handle function is expected to be reported first, so this branch also covers a
    // library that lacks both.
    if (noHandle)
        EXPECT_TRUE(log.contains("Get fail    {At Android/plugin/QXAHardWareBuffer, init, ", "QXLog"));
    else
        EXPECT_TRUE(log.contains("Get fGetNativeWindowBuffer fail    {At ", "QXLog"));
    dlclose(library);
}

TEST_F(ZeroCopyTest, InitLoadsTheTableAndProbesTheConversion)
{
    // The address dlsym gives for the exported function is the reference value: the pointer the
    // kernel found by its own search must be equal to it.
    void* exported = dlsym(fake->library, "AHardwareBuffer_to_ANativeWindowBuffer");
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(fGetNativeWindowBuffer), exported);
    EXPECT_EQ(reinterpret_cast<void*>(fUnlock), dlsym(fake->library, "AHardwareBuffer_unlock"));
    EXPECT_NE(fGetNativeHandle, nullptr);

    LogCapture log;
    EXPECT_TRUE(QXAHardwareBuffer::init());
    // The capture starts after the fixture has already loaded the table, so a lookup message could
    // only come from this second init.
    EXPECT_FALSE(log.contains("Get function by symbol")) << "a second init does no work";
    // Loaded afresh, the probe starts over.
    QXAHardwareBuffer::deinit();
    EXPECT_EQ(fGetNativeWindowBuffer, nullptr);
    EXPECT_FALSE(QXAHardwareBuffer::isSupport());
    // Fatal on failure, because the comparison after it needs a loaded table.
    ASSERT_TRUE(QXAHardwareBuffer::init());
    EXPECT_EQ(reinterpret_cast<void*>(fGetNativeWindowBuffer), exported);
    EXPECT_TRUE(log.contains("AHardwareBuffer_to_ANativeWindowBuffer, 0x", "QXLog"));
}

// Usage: CPU read, GPU sampled image and framebuffer; the fake, like the
// platform, refuses a GPU data buffer in an RGBA format.
TEST_F(ZeroCopyTest, SquareBufferFromTheTextureSizeLimit)
{
    struct Case {
        int maxTextureSize, side;
    };
    // The first case is cut to the 4096 limit, the second meets it exactly and the third stays
    // below, being a multiple of 256 already.
    for (const Case c : {Case{8192, 4096}, Case{4096, 4096}, Case{2048, 2048}}) {
        SCOPED_TRACE(c.maxTextureSize);
        QXAHardwareBuffer buffer(c.maxTextureSize);
        ASSERT_NE(buffer.getHandle(), nullptr);
        AHardwareBuffer_Desc desc{};
        buffer.getBufferAcquireDesc(&desc);
        EXPECT_EQ(desc.width, uint32_t(c.side));
        EXPECT_EQ(desc.height, uint32_t(c.side));
        EXPECT_EQ(desc.layers, 1u);
        // The fake accepts one format only and the allocation succeeded, so this 1 is its RGBA
        // format.
        EXPECT_EQ(desc.format, 1u);
        // The sum of the three uses named above: 0x3 for CPU reading, 0x100 for the sampled image
        // and 0x200 for the framebuffer.
        EXPECT_EQ(desc.usage, 0x303u);
    }
}

TEST_F(ZeroCopyTest, DescriptionsRequestedReportedAndNull)
{
    // An explicit size is taken as it is, without rounding to 256. A width of 100 is no multiple
    // of 16, so the requested and the padded stride differ.
    QXAHardwareBuffer buffer(4096, 100, 30);
    AHardwareBuffer_Desc desc{};
    buffer.getBufferRealDesc(&desc);
    // The real description is filled by getBufferDesc. Read before that call it is still zero, and
    // read after it below it has the padded stride of 112.
    EXPECT_EQ(desc.width, 0u) << "nothing described yet";
    buffer.getBufferDesc(&desc);
    EXPECT_EQ(desc.width, 100u);
    EXPECT_EQ(desc.stride, 112u) << "the platform pads rows";
    buffer.getBufferAcquireDesc(&desc);
    EXPECT_EQ(desc.stride, 100u);
    buffer.getBufferRealDesc(&desc);
    EXPECT_EQ(desc.stride, 112u);

    LogCapture log;
    buffer.getBufferDesc(nullptr);
    buffer.getBufferAcquireDesc(nullptr);
    buffer.getBufferRealDesc(nullptr);
    // One message for each of the three null calls, none of which may write through the pointer.
    EXPECT_EQ(log.count("Can not happen for arg is null ptr    {At Android/plugin/QXAHardWareBuffer, ", "QXLog"), 3);

    void* address = nullptr;
    ASSERT_EQ(buffer.lock(3, 0, 0, 0, 0, &address), 0);
    EXPECT_EQ(address, fake->memory(buffer.getHandle()));
    EXPECT_EQ(buffer.unlock(), 0);
}

TEST_F(ZeroCopyTest, AcquireAndReleaseAreCounted)
{
    LogCapture log;
    // On the heap, so that the test can destroy it at a chosen point and still ask the fake about
    // the handle.
    QXAHardwareBuffer* buffer = new QXAHardwareBuffer(4096, 16, 16);
    AHardwareBuffer* handle = buffer->getHandle();
    ASSERT_NE(handle, nullptr);
    buffer->releaseBuffer();
    EXPECT_TRUE(log.contains("Count of release buffer more than acquire buffer"));
    EXPECT_EQ(fake->refs(handle), 1) << "an unmatched release changes nothing";

    buffer->acquireBuffer();
    buffer->acquireBuffer();
    buffer->acquireBuffer();
    // The allocation's own reference plus three acquires.
    EXPECT_EQ(fake->refs(handle), 4);
    buffer->releaseBuffer();
    EXPECT_EQ(buffer->getAcquireCount(), 2);
    EXPECT_EQ(fake->refs(handle), 3);
    // Destruction gives back the outstanding references and the allocation's own.
    delete buffer;
    EXPECT_EQ(fake->refs(handle), 0);
    // One release by hand, two outstanding ones and the allocation's own make four. The unmatched
    // release at the start never reached the library, or this would be five.
    EXPECT_EQ(fake->stats().releases, 4);
}

TEST_F(ZeroCopyTest, ReallocationSwapsOnlyOnSuccessAndNeverWhileReferenced)
{
    LogCapture log;
    QXAHardwareBuffer buffer(4096, 64, 32);
    AHardwareBuffer* first = buffer.getHandle();
    ASSERT_NE(first, nullptr);

    // A smaller request of the same format and usage keeps the buffer.
    EXPECT_EQ(buffer.allocBuffer(descOf(buffer, 32, 16)), 0);
    // The request of 32 x 16 fits into the existing 64 x 32, so no second allocation is made.
    EXPECT_EQ(buffer.getHandle(), first);
    EXPECT_EQ(fake->stats().allocations, 1);

    // Held by someone (an EGL image): refused, nothing released.
    buffer.acquireBuffer();
    // A request of 128 x 64 does not fit and needs a new buffer, but replacing this one would
    // leave its holder with the old memory.
    EXPECT_EQ(buffer.allocBuffer(descOf(buffer, 128, 64)), -1);
    EXPECT_EQ(buffer.getHandle(), first);
    EXPECT_EQ(fake->refs(first), 2);
    buffer.releaseBuffer();

    // A failed allocation leaves the current buffer in place and alive.
    fake->failAllocations(1);
    EXPECT_EQ(buffer.allocBuffer(descOf(buffer, 128, 64)), -1);
    EXPECT_TRUE(log.contains("Allocate fail    {At"));
    EXPECT_EQ(buffer.getHandle(), first);
    // The old buffer may only be released once the new one exists; in the other order this failure
    // would leave no buffer at all.
    EXPECT_EQ(fake->refs(first), 1);

    // The same request now succeeds, as the single requested failure has been used up.
    EXPECT_EQ(buffer.allocBuffer(descOf(buffer, 128, 64)), 0);
    EXPECT_NE(buffer.getHandle(), first);
    EXPECT_EQ(fake->refs(first), 0) << "the old buffer is freed";
    EXPECT_EQ(fake->stats().liveBuffers, 1);
    AHardwareBuffer_Desc desc{};
    buffer.getBufferAcquireDesc(&desc);
    EXPECT_EQ(desc.width, 128u);
}

TEST_F(ZeroCopyTest, EglImageHoldsOneBufferReference)
{
    LogCapture log;
    QXGraphicsBuffer* graphics = QXGraphicsBufferFactory::createQXGraphicsBuffer(0);
    ASSERT_TRUE(graphics->isReady());
    EXPECT_TRUE(log.contains("Create successed!", "QXLog"));
    // The client buffer is the window buffer of the fake, which leads back to the hardware buffer
    // whose references are counted.
    AHardwareBuffer* handle = fake->bufferOfWindow(graphics->getClientBuffer());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(fake->refs(handle), 2) << "the allocation and the image";
    EXPECT_EQ(fakeEgl().live, 1);

    // A failed destruction is reported and keeps the image and its reference.
    fakeEgl().failDestroys = 1;
    EXPECT_FALSE(graphics->destroyEGLImageKHR());
    EXPECT_TRUE(log.contains("destroyEglImageKHR: eglDestroyImageKHR failed"));
    EXPECT_TRUE(graphics->isReady());
    // Giving the reference back here would let the memory go while the image still uses it.
    EXPECT_EQ(fake->refs(handle), 2);

    EXPECT_TRUE(graphics->destroyEGLImageKHR());
    EXPECT_FALSE(graphics->isReady());
    EXPECT_EQ(fake->refs(handle), 1);
    // Destroying twice is harmless and counts as success, but binding a texture without an image
    // is an error, as the next check shows.
    EXPECT_TRUE(graphics->destroyEGLImageKHR()) << "nothing left to destroy";
    EXPECT_FALSE(graphics->setEGLImageTargetTexture2DOES());
    EXPECT_TRUE(log.contains("setEGLImageTargetTexture2DOES failed    {At Android/plugin/QXGraphicsBuffer, "));
    delete graphics;
}

TEST_F(ZeroCopyTest, FailedImageCreationGivesTheReferenceBack)
{
    LogCapture log;
    // Set before construction, because the constructor already creates the image.
    fakeEgl().failCreates = 1;
    QXGraphicsBuffer graphics(0);
    EXPECT_FALSE(graphics.isReady());
    EXPECT_TRUE(log.contains("): Creating EGLImageKHR", "QXLog"));
    AHardwareBuffer* handle = fake->bufferOfWindow(graphics.getClientBuffer());
    // Only the allocation's reference is left: the buffer outlives the failed image, and a later
    // attempt can use it without allocating again.
    EXPECT_EQ(fake->refs(handle), 1);
    EXPECT_TRUE(graphics.createEGLimageKHR());
    EXPECT_EQ(fake->refs(handle), 2);
}

TEST_F(ZeroCopyTest, NoBufferBelowTheMinimumSide)
{
    // One below the smallest multiple of 256, so the side comes out as 0.
    QXGraphicsBuffer::mMaxTextureSize = 255;
    QXGraphicsBuffer graphics(4096);
    EXPECT_FALSE(graphics.isReady());
    void* address = nullptr;
    EXPECT_EQ(graphics.lock(3, 0, 0, 0, 0, &address), -22);
    EXPECT_EQ(graphics.unlock(), -22);
    // The fake would accept this description. It is refused before reaching the library, which the
    // allocation count of 0 confirms.
    EXPECT_EQ(graphics.allocBuffer(AHardwareBuffer_Desc{16, 16, 1, 1, 0x303, 16, 0, 0}), -22);
    EXPECT_EQ(graphics.getClientBuffer(), nullptr);
    EXPECT_EQ(fake->stats().allocations, 0);
}

TEST_F(ZeroCopyTest, FitBufferReplacesBufferAndImage)
{
    QXGraphicsBuffer graphics(0);
    ASSERT_TRUE(graphics.isReady());
    AHardwareBuffer* square = fake->bufferOfWindow(graphics.getClientBuffer());
    // Takes the exact size asked for, without rounding to 256.
    ASSERT_TRUE(graphics.fitBuffer(300, 200));
    AHardwareBuffer_Desc desc{};
    graphics.getBufferDesc(&desc);
    EXPECT_EQ(desc.width, 300u);
    EXPECT_EQ(desc.height, 200u);
    EXPECT_EQ(fake->refs(square), 0) << "the square buffer is freed";
    EXPECT_TRUE(graphics.isReady());
    EXPECT_EQ(fakeEgl().live, 1);
    // Two images were made, one for the square buffer and one for the fitted buffer, and the first
    // is gone by now.
    EXPECT_EQ(fakeEgl().created, 2);
    ASSERT_TRUE(graphics.fitBuffer(300, 200));
    EXPECT_EQ(fakeEgl().created, 2) << "the same size is kept";

    EXPECT_FALSE(graphics.fitBuffer(4097, 10)) << "beyond the square buffer's side";
    fake->failAllocations(1);
    // The size is smaller than 300 x 200 but still asks for a new buffer: unlike allocBuffer,
    // fitBuffer wants the exact size and does not keep a larger one.
    EXPECT_FALSE(graphics.fitBuffer(64, 64));
    graphics.getBufferDesc(&desc);
    EXPECT_EQ(desc.width, 300u) << "a failed swap keeps the current buffer";
    EXPECT_TRUE(graphics.isReady());
}

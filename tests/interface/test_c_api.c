/* Drives the kernel through its public C header alone. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qxsr.h"
#include "CCheck.h"

int main(void)
{
    unsigned char pixels[5 * 2 * 3];
    unsigned char read[5 * 2 * 3 + 1];
    void* copy = NULL;
    int bytesPerPixel = 0;
    int i;
    qxsr_context context;
    qxsr_texture texture;
    qxsr_render render;

    if (getenv("DISPLAY") == NULL)
        setenv("EGL_PLATFORM", "surfaceless", 0);

    CHECK(strcmp(qxsr_getCoreVersion(), "QXSRCore V2.2.0") == 0);
    CHECK(qxsr_getCoreVersion() == qxsr_getCoreVersion());
    CHECK(qxsr_setupGL());
    context = qxsr_getGLContext();
    CHECK(context != NULL);

    for (i = 0; i < (int)sizeof(pixels); ++i)
        pixels[i] = (unsigned char)(i * 7 + 1);
    texture = qxsr_createTexture(context);
    CHECK(texture != NULL);
    CHECK(qxsr_updateTexture_data(texture, pixels, 5, 2, 5, 3, false));
    CHECK(qxsr_getTextureWidth(texture) == 5 && qxsr_getTextureHeight(texture) == 2);
    CHECK(qxsr_getTextureBytesPerPixel(texture) == 3);
    CHECK(qxsr_getTextureID(texture) != 0);

    memset(read, 0xAB, sizeof(read));
    CHECK(qxsr_readTextureBuffer(texture, read) == 30);
    CHECK(memcmp(read, pixels, 30) == 0 && read[30] == 0xAB);
    CHECK(qxsr_copyTextureBuffer(texture, &copy, &bytesPerPixel) == 30 && bytesPerPixel == 3);
    CHECK(memcmp(copy, pixels, 30) == 0);
    free(copy);

    CHECK(!qxsr_mapTextureBuffer(texture, read));
    CHECK(qxsr_unmapTextureBuffer(texture));
    CHECK(!qxsr_updateTexture_data(texture, pixels, 5, 2, 5, 5, false));
    /* Sizes that allow no image are refused and leave the texture readable as it was. */
    CHECK(!qxsr_updateTexture_data(texture, pixels, -5, 2, 5, 3, false));
    CHECK(!qxsr_updateTexture_data(texture, pixels, 5, 2, 4, 3, false));
    memset(read, 0xAB, sizeof(read));
    CHECK(qxsr_readTextureBuffer(texture, read) == 30 && memcmp(read, pixels, 30) == 0 && read[30] == 0xAB);

    /* Mistakes a C caller easily makes are refused, never a crash. */
    CHECK(qxsr_readTextureBuffer(texture, NULL) == 0);
    copy = NULL;
    CHECK(qxsr_copyTextureBuffer(texture, NULL, &bytesPerPixel) == 0);
    CHECK(qxsr_copyTextureBuffer(texture, &copy, NULL) == 0 && copy == NULL);
    CHECK(!qxsr_mapTextureBuffer(texture, NULL));
    CHECK(qxsr_retainTexture(NULL) == NULL);
    qxsr_releaseTexture(NULL);
    CHECK(!qxsr_updateTexture_data(NULL, pixels, 5, 2, 5, 3, false));
    CHECK(qxsr_getTextureID(NULL) == 0 && qxsr_getTextureWidth(NULL) == 0 && qxsr_getTextureHeight(NULL) == 0);
    CHECK(qxsr_getTextureBytesPerPixel(NULL) == 0);
    CHECK(qxsr_readTextureBuffer(NULL, read) == 0 && qxsr_copyTextureBuffer(NULL, &copy, &bytesPerPixel) == 0);
    CHECK(!qxsr_mapTextureBuffer(NULL, read) && !qxsr_unmapTextureBuffer(NULL));
    {
        bool ok = true;
        int width = -1, height = -1;
        CHECK(!qxsr_loadManager(NULL, ".") && !qxsr_loadManager_info(NULL, ".", "{}"));
        CHECK(qxsr_getModelCount(NULL) == 0);
        CHECK(strcmp(qxsr_getModelName(NULL, 0), "") == 0 && strcmp(qxsr_getModelPath(NULL, 0), "") == 0);
        CHECK(qxsr_createVideoSR(NULL, "x2", &ok, context) == NULL && !ok);
        ok = true;
        CHECK(qxsr_createImageSR(NULL, "x2", &ok, context) == NULL && !ok);
        CHECK(qxsr_retainImageSR(NULL) == NULL);
        qxsr_releaseImageSR(NULL);
        CHECK(qxsr_updateImageSR_data(NULL, pixels, 5, 2, 3, false, 2, 0.5f, NULL) == NULL);
        CHECK(qxsr_updateImageSR_texture(NULL, texture, 2, 0.5f, NULL) == NULL);
        CHECK(!qxsr_validateImageSR_overflow(NULL, 5, 2, &width, &height));
        qxsr_getImageSR_newSize(NULL, 5, 2, &width, &height);
        CHECK(width == -1 && height == -1);
    }

    CHECK(qxsr_retainTexture(texture) == texture);
    qxsr_releaseTexture(texture);
    CHECK(qxsr_getTextureWidth(texture) == 5); /* still alive after the first release */
    qxsr_releaseTexture(texture);

    CHECK(qxsr_createRender(context, 0) == NULL);
    render = qxsr_createRender(context, 4);
    CHECK(render != NULL);
    qxsr_resizeRender(render, 100, 100);
    qxsr_setRenderContentMode(render, 1);
    qxsr_renderToScreen(render); /* nothing to draw yet: only clears */
    qxsr_releaseRender(render);
    qxsr_releaseRender(NULL);

    qxsr_waitUntilComplete();
    printf("C interface OK\n");
    return 0;
}

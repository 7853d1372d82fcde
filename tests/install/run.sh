#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds a C program outside the
# tree against it with `pkg-config --cflags --libs qxsr` alone, and runs it: it
# loads the installed models and enlarges a frame and an image. Also runs the
# installed qxsr.
# Usage: tests/install/run.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/qxsr_install_XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
models=$(pkg-config --variable=modelsdir qxsr)

cat > "$work/consumer.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qxsr.h>

int main(int argc, char** argv)
{
    enum { W = 64, H = 36 };
    static unsigned char y[W * H], u[W * H / 4], v[W * H / 4], rgba[W * H * 4], out[4 * W * H * 4];
    unsigned char* planes[3] = {y, u, v};
    int strides[3] = {W, W / 2, W / 2};
    GP_Error error = {0, NULL};
    bool ok = false;
    int i, count;
    if (argc < 2)
        return 2;
    for (i = 0; i < W * H; ++i)
        y[i] = (unsigned char)(16 + (i * 7) % 200);
    memset(u, 128, sizeof u);
    memset(v, 128, sizeof v);
    if (!qxsr_setupGL())
        return 3;
    qxsr_manager manager = qxsr_getManager();
    if (!qxsr_loadManager(manager, argv[1]))
        return 4;
    count = qxsr_getModelCount(manager);
    for (i = 0; i < count; ++i)
        printf("model %s\n", qxsr_getModelName(manager, i));
    qxsr_videoSR sr = qxsr_createVideoSR(manager, "x2_luma_video", &ok, qxsr_getGLContext());
    if (!ok)
        return 5;
    qxsr_texture result = qxsr_updateVideoSR_yuv(sr, planes, W, H, strides, true, GP_ViewSourceResult, 0.0f, &error);
    if (result == NULL || qxsr_getTextureWidth(result) != 2 * W || qxsr_getTextureHeight(result) != 2 * H)
        return 6;
    if (qxsr_readTextureBuffer(result, out) <= 0)
        return 7;
    printf("enlarged %dx%d to %dx%d\n", W, H, qxsr_getTextureWidth(result), qxsr_getTextureHeight(result));
    qxsr_releaseVideoSR(sr);
    /* A still RGBA image, through the image pipeline. */
    for (i = 0; i < W * H * 4; ++i)
        rgba[i] = (unsigned char)(i % 4 == 3 ? 255 : (i * 13) % 256);
    qxsr_imagesr image = qxsr_createImageSR(manager, "x2_luma_deconv", &ok, qxsr_getGLContext());
    if (!ok)
        return 8;
    result = qxsr_updateImageSR_data(image, rgba, W, H, 4, true, GP_ViewSourceResult, 0.0f, &error);
    if (result == NULL || qxsr_getTextureWidth(result) != 2 * W || qxsr_getTextureHeight(result) != 2 * H ||
        qxsr_readTextureBuffer(result, out) <= 0)
        return 9;
    printf("enlarged a %dx%d image to %dx%d\n", W, H, qxsr_getTextureWidth(result), qxsr_getTextureHeight(result));
    qxsr_releaseImageSR(image);
    qxsr_destoryManager();
    return 0;
}
C
# A sanitized kernel needs its runtime in the program too.
san=()
if grep -q "^QX_SANITIZE:BOOL=ON" "$build/CMakeCache.txt"; then san=(-fsanitize=address,undefined); fi
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra "${san[@]}" -o "$work/consumer" "$work/consumer.c" $(pkg-config --cflags --libs qxsr)
[ -n "${DISPLAY:-}" ] || export EGL_PLATFORM=surfaceless
LD_LIBRARY_PATH="$prefix/lib" "$work/consumer" "$models"
# The installed tool finds the installed models by itself.
"$prefix/bin/qxsr" models | grep -q x2_luma_video
"$prefix/bin/qxsr" image "$root/samples/astronaut_320x180.png" "$work/out.png" >/dev/null
test -s "$work/out.png"
echo "install: consumer built with pkg-config and ran; installed qxsr ran"

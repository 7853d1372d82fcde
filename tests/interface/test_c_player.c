/* The player facade through its C header alone: a C program with the
 * library's own offscreen context draws one unprocessed frame. */
#include <stdio.h>
#include <string.h>

#include "qxad.h"
#include "qxsr.h"
#include "CCheck.h"

int main(void)
{
    unsigned char y[8 * 4], u[4 * 2], v[4 * 2];
    QXPlayerInstance* player = NULL;
    memset(y, 120, sizeof y);
    memset(u, 128, sizeof u);
    memset(v, 128, sizeof v);

    CHECK(qxad_getQXSREngine(NULL) == 22);
    CHECK(qxad_getQXSREngine(&player) == 0 && player != NULL);
    CHECK(qxsr_setupGL());
    CHECK(qxad_initContext(qxsr_getGLContext()));
    CHECK(qxad_getModelCount() == 0 && qxad_getModelName(0) == NULL);
    CHECK(!qxad_loadModelName("x2_luma_video")); /* no manager yet */
    CHECK(!qxad_doChipsSupportSuperRes());
    qxad_renderFrameUpdate(100, 100);
    CHECK(qxad_process_yuv(y, u, v, 8, 4, 8, 4, 4, QX_ViewModeSuperRes, 0.0f, false) == 0);
    CHECK(qxad_process_yuv(NULL, u, v, 8, 4, 8, 4, 4, QX_ViewModeSuperRes, 0.0f, false) == 5);
    qxad_destroy();
    qxad_destroy();
    return 0;
}

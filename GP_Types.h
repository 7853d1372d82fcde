/* Plain records shared by the pipelines, the player facade and the C interface.
 * Kept C-compatible so that interface/qxsr.h can include it. */
#ifndef GP_TYPES_H
#define GP_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Filled by the pipelines' validation. code: 0 no error, 1 to 3 resolution
 * outside the model's rule, 4 image too large even when tiled. message points
 * into a library-owned 256-byte buffer that stays valid until the next error of
 * its kind; callers never free it. */
typedef struct GP_Error {
    int32_t code;
    char* message;
} GP_Error;

/* The codes in one place, so that no two pipelines give one number two meanings.
 * 5 and 6 are this library's own additions: a frame or image that cannot be
 * read as given, and a video frame whose tensors exceed the GPU's texture limit. */
enum {
    GP_ErrorNone = 0,
    GP_ErrorResolutionFirst = 1, /* 1 to 3: outside the model's resolution rule */
    GP_ErrorResolutionLast = 3,
    GP_ErrorTooLargeTiled = 4,   /* still image too large even in tiles */
    GP_ErrorBadInput = 5,        /* null pixels or planes, size <= 0, stride < row, channels outside 1..4 */
    GP_ErrorTextureLimit = 6     /* video frame whose tensors exceed the maximum texture size */
};

/* How a pipeline presents its result. */
typedef enum GP_ViewSourceMode {
    GP_ViewSourceInput = 0,  /* no network runs; the input is returned */
    GP_ViewSourceSplit = 1,  /* unprocessed and enlarged side by side */
    GP_ViewSourceResult = 2  /* the enlarged picture */
} GP_ViewSourceMode;

/* How a video pipeline computed its last frame. */
typedef enum GP_FrameKind {
    GP_FrameNotRun = 0,    /* no network ran (no frame yet, no model, or the input shown) */
    GP_FrameFull = 1,      /* a full frame: the first, a reset or the periodic refresh */
    GP_FrameWhole = 2,     /* every pixel computed: no previous frame to compare with, or a model that does not reuse */
    GP_FrameReused = 3     /* unchanged pixels taken from the previous frame */
} GP_FrameKind;

#ifdef __cplusplus
}

namespace qx_gpgpu {
using ::GP_Error;
using ::GP_ViewSourceMode;
using ::GP_ViewSourceInput;
using ::GP_ViewSourceSplit;
using ::GP_ViewSourceResult;
using ::GP_FrameKind;
} // namespace qx_gpgpu
#endif

#endif

// Uploads one 8-bit image plane whose rows lie `stride` bytes apart. OpenGL ES 2
// has no GL_UNPACK_ROW_LENGTH unless GL_EXT_unpack_subimage is offered, so
// there (and for strides that are no whole number of pixels) the rows are
// repacked into a scratch buffer first, which grows once and is then reused.
#pragma once
#include <vector>

#include "Core/GP_Texture.h"

namespace qx_gpgpu {

class GP_PlaneUploader {
public:
    enum Mode {
        Automatic, // the unpack row length where the context has it, else repack
        RowLength, // always the unpack row length (tests)
        Repack     // always repack strided rows (tests)
    };

    explicit GP_PlaneUploader(Mode mode = Automatic) : mode(mode) {}

    // width x height pixels of `channels` bytes (1 to 4); stride >= width * channels.
    bool upload(GP_Texture* texture, const unsigned char* data, int width, int height, int stride, int channels);

    // Whether the current context honours GL_UNPACK_ROW_LENGTH.
    static bool contextUnpacksRowLength();

private:
    Mode mode;
    std::vector<unsigned char> scratch;
};

} // namespace qx_gpgpu

// Turns an enlarged video frame back into 4:2:0 planes on the GPU, packed four
// samples to an RGBA texel, so that reading a frame back moves its 4:2:0 bytes
// (1.5 per pixel) instead of four bytes of RGBA per pixel.
#pragma once
#include "Core/GP_Filter.h"

namespace qx_gpgpu {

// Where each plane lies in the packed output: rows [0, height) hold Y, four
// samples a texel; rows [height, height + height / 2) hold U in texels
// [0, chromaTexels) and V in [chromaTexels, 2 * chromaTexels).
struct GP_YUV420Layout {
    int width = 0;  // frame size, even
    int height = 0;
    int lumaTexels = 0;   // ceil(width / 4)
    int chromaTexels = 0; // ceil(width / 2 / 4)
    int textureWidth = 0;
    int textureHeight = 0;
    static GP_YUV420Layout of(int width, int height);
};

// How the frame's planes are made, as a player's view would show the frame.
struct GP_YUV420Frame {
    int width = 0; // output size, even
    int height = 0;
    // Luma: the result's first channel, or the unprocessed luma enlarged
    // (bicubic) where the view shows the unprocessed side.
    bool lumaFromSource = false;
    // Columns at or right of dividerColumn - 1 show the divider (two columns
    // of white) and then the unprocessed side; a column beyond the width
    // shows none.
    int dividerColumn = 1 << 30;
    // Chroma: the mean of each 2 x 2 block of the result's second and third
    // channels, or the unprocessed chroma enlarged (bicubic).
    bool chromaFromResult = false;
};

// llvmpipe, like many mobile GPUs, runs both sides of a branch whose
// condition varies by fragment or comes from a uniform, so a single program
// for every plane and view pays for all of them (three times the cost of the
// network's last pass at 1280 x 720). The planes are drawn apart instead, each
// by a program compiled for the view at hand, built the first time the view
// is asked for.
class GP_YUV420Out : public GP_Filter {
public:
    explicit GP_YUV420Out(void* context);
    ~GP_YUV420Out() override;
    // source: the unprocessed packed frame (Y, U, V in its first three
    // channels); result: the enlarged frame. Both are sampled texel by texel.
    // False (logged) when the planes cannot be made, the program among them.
    virtual bool update(GP_Texture* output, GP_Texture* source, GP_Texture* result, const GP_YUV420Frame& frame);

    static const char* vshaderSrcYUV420Out;
    // One text for every variant: PLANE (0 luma rows, 1 chroma rows),
    // LUMA_FROM_SOURCE, SPLIT (the divider and the unprocessed side right of
    // it), CHROMA_FROM (0 the result's 2 x 2 mean, 1 the source's texels when
    // the chroma planes have its size, 2 the source enlarged bicubically).
    static const char* fshaderSrcYUV420Out;

protected:
    void updateParameter(GP_Texture* result) override;
    void specifyOutput(GP_Texture* target) override;
    void drawPass() override;

private:
    enum { kLumaVariants = 4, kChromaVariants = 3 };
    struct Program {
        GP_Shader* shader = nullptr;
        bool tried = false;
        int position = -1, coordinate = -1;
        int frameSize = -1, sourceSize = -1, resultSize = -1, chromaTexels = -1, divider = -1;
    };
    // The variant's program, built on first use; null (logged) when it does not build.
    Program* program(int plane, int variant);
    void drawRows(const Program& p, int firstRow, int rows);

    Program luma[kLumaVariants];
    Program chroma[kChromaVariants];
    Program* lumaProgram = nullptr;
    Program* chromaProgram = nullptr;
    GP_YUV420Frame pending;
    GP_YUV420Layout layout;
    int sourceWidth = 0, sourceHeight = 0;
    int resultWidth = 0, resultHeight = 0;
};

} // namespace qx_gpgpu

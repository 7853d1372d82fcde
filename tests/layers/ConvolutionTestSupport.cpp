#include "layers/ConvolutionTestSupport.h"

#include <GLES3/gl3.h>

#include <sstream>

#include "support/GLTestEnv.h"

namespace qxtest {

using qx_gpgpu::GP_SmartLayout;
using qx_gpgpu::GP_Texture;

GP_SmartLayout testLayout(const Tensor& t, int grid)
{
    if (grid > 0)
        return qx_gpgpu::GP_fixedGridLayout(grid, t.channels);
    return qx_gpgpu::GP_nearSquareLayout(t.width, t.height, t.channels);
}

GP_Texture* uploadWithGarbage(void* context, const Tensor& t, GP_SmartLayout layout)
{
    // Every component of every cell: the real channels, then garbage.
    Tensor padded(layout.columns * layout.rows * 4, t.height, t.width);
    for (int c = 0; c < padded.channels; ++c)
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                padded.at(c, y, x) = c < t.channels ? t.at(c, y, x) : kGarbage;
    return uploadTensor(context, padded, layout);
}

Tensor runOnce(qx_gpgpu::GP_Filter& pass, const Tensor& input, GP_SmartLayout layout, int outputChannels,
               GP_SmartLayout* outputLayout)
{
    GP_Texture* in = uploadWithGarbage(glContext(), input, layout);
    GP_Texture* out = new GP_Texture(glContext(), false);
    pass.update(out, in, nullptr);
    Tensor result = readTensor(out, outputChannels);
    if (outputLayout != nullptr)
        *outputLayout = out->getLayout();
    out->release();
    in->release();
    return result;
}

std::string describeLayout(const GP_SmartLayout& l)
{
    std::ostringstream s;
    s << "{" << l.columns << ", " << l.rows << ", " << l.slices << ", " << l.channels << "}";
    return s.str();
}

} // namespace qxtest

// Milliseconds per frame of each bundled model (and a 1-16-16-4 3 x 3 network
// with a final 2x depth-to-space) at 320 x 180 and 640 x 360, for four
// contenders timed alternately, frame by frame, in one run:
//   chain     a minimal hand-written chain of the same network: weight
//             textures, loop bounds, taps and grid geometry fixed at compile
//             time, one fragment per output texel and slice (the baseline);
//   textures  the engine (GP_MediaSR) on its weight-texture programs;
//   compiled  the engine on its compiled-weights programs (the default);
//   opencv    OpenCV dnn on the CPU, running the model's ONNX export.
// Each figure is the median over the rounds; ratios are against the chain.
// "max diff" is the largest difference (8-bit levels) of each engine output
// from the chain's, which proves the chain computes the same network. The
// first-frame cost is building every program and running one frame.
//
//   bench_models [--json FILE] [--rounds N] [--per-pass] [google benchmark flags]
// --per-pass also prints each pass alone, the chain's beside the engine's
// (convolution networks with a final depth-to-space step; sums take no operand there).
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#ifdef QX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#endif

#include "Core/GP_Filter.h"
#include "Core/GP_SmartLayout.h"
#include "Core/GP_Texture.h"
#include "Core/Timer.h"
#include "filters/GP_ChangedBlocks.h"
#include "GP_MediaSR.h"
#include "interface/qxsr.h"
#include "layers/GP_CompiledWeights.h"
#include "layers/GP_NetModel.h"
#include "BenchGL.h"
#include "tools/common/LogLevel.h"

namespace {

using namespace qx_gpgpu;

// Float constants in the generated shaders go through here, integers through std::to_string: GLSL
// ES has no implicit conversion from int to float, so the two must not be mixed.
std::string lit(float v)
{
    return GP_floatLiteral(v);
}

std::string vec2Lit(float x, float y)
{
    return "vec2(" + lit(x) + ", " + lit(y) + ")";
}

// Geometry of one chain tensor: slice size and grid.
struct Tensor {
    // Size of one slice in texels. A slice carries four channels in its rgba, and the slices lie
    // side by side in the grid of layout, so 320 x 180 slices in 2 columns and 2 rows need a 640 x
    // 360 texture.
    int sliceWidth, sliceHeight;
    GP_SmartLayout layout;
    int width() const { return sliceWidth * layout.columns; }
    int height() const { return sliceHeight * layout.rows; }
};

// Normalised origin of slice s of `t` as GLSL text, a compile-time constant.
std::string sliceOrigin(const Tensor& t, int s)
{
    // Slices fill the grid row by row. With 2 columns and 320 x 180 slices, slice 3 is in column
    // 1, row 1 and gives vec2(320, 180). The unit is texels: the shaders add this to a position in
    // texels and scale the sum by one over the texture size.
    const int column = s % t.layout.columns;
    const int row = s / t.layout.columns;
    return vec2Lit(float(column * t.sliceWidth), float(row * t.sliceHeight));
}

// One pass of the hand-written chain: a fixed-geometry program and its output.
class HandPass : public GP_Filter {
public:
    // The output size is settled here once, since the shader text has the same geometry written
    // into it. A pass therefore serves a single input size.
    HandPass(void* context, Tensor out, bool last) : GP_Filter(context), out(out)
    {
        isLast = last;
        outputWidth = out.width();
        outputHeight = out.height();
        outputChannels = out.layout.channels;
    }
    // Sum and depth-to-space passes leave both names at 0. The GL context must still be current
    // when a pass is destroyed.
    ~HandPass() override
    {
        if (weights != 0)
            glDeleteTextures(1, &weights);
        if (bias != 0)
            glDeleteTextures(1, &bias);
    }
    // Compiles the program and ties its samplers to units 0 to 3, the units that run() binds.
    // Sampler uniforms are program state, so setting them once is enough, but the program has to
    // be in use when glUniform1i is called. A sampler that the shader does not read has location
    // -1, which GL ignores.
    bool build(const std::string& fs)
    {
        const bool ok = buildProgram(vshaderSrc, fs, "inputImageTexture");
        shader->use();
        glUniform1i(inputTextureLocation, 0);
        glUniform1i(uniform("weightTexture"), 1);
        glUniform1i(uniform("biasTexture"), 2);
        glUniform1i(uniform("secondTexture"), 3);
        enableAttributes();
        return ok;
    }
    // Float RGBA16F texture of width x height texels.
    static unsigned floatTexture(int width, int height, const std::vector<float>& texels)
    {
        // texels must hold width * height * 4 floats. GL converts them to half floats on upload.
        // The caller owns the returned name; the convolution builders store it in the pass, whose
        // destructor deletes it.
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, texels.data());
        // Nearest filtering returns the stored weights unmixed. The minification filter has to be
        // set as well: its default expects mipmaps, and without them the texture would be
        // incomplete and sample as black.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        return name;
    }
    // Draws the pass into target. The first number of each entry is the texture unit and must
    // agree with build(). Passes without weights, bias or a second operand bind name 0 there.
    void run(GP_Texture* target, GP_Texture* input, GP_Texture* second)
    {
        const PassTexture textures[] = {{0, input->getTexture(), true},
                                        {1, weights, false},
                                        {2, bias, false},
                                        {3, second != nullptr ? second->getTexture() : 0u, second != nullptr}};
        runPass(target, input, textures, 4);
    }
    // The GP_Filter entry point, which drops its third argument. HandChain calls run() directly
    // because a sum needs its second operand.
    void update(GP_Texture* target, GP_Texture* input, GP_Texture*) override { run(target, input, nullptr); }

    // Geometry of the result. HandChain reads it after building a pass and hands it to the next
    // one as input geometry.
    Tensor out;
    unsigned weights = 0;
    unsigned bias = 0;

protected:
    // Nothing to set per frame: the constants are in the shader text and the sampler units were
    // set in build().
    void updateParameter(GP_Texture*) override {}
    void specifyOutput(GP_Texture* target) override
    {
        // Intermediate tensors keep nearest filtering, so that a fetch never mixes texels of
        // neighbouring slices.
        GP_TensorFormat f = tensorFormat(out.layout.channels, isLast);
        GLenum filter = GL_NEAREST;
        // The single-channel end result is stored as 8-bit red, which is the channel maxDiff()
        // compares.
        if (out.layout.channels == 1 && isLast) { // the enlarged luma
            f = GP_TensorFormat{GL_R8, GL_RED, GL_UNSIGNED_BYTE};
            filter = GL_LINEAR;
        }
        target->update(outputWidth, outputHeight, nullptr, f.internalFormat, f.format, f.type, filter,
                       GL_CLAMP_TO_EDGE, out.layout);
    }
};

// Shared by all passes; each one reads only the samplers it needs. The samplers are declared highp
// because sampler2D defaults to lowp in GLSL ES, which would allow weights and tensors to be read
// with reduced precision.
const char* kPassHeader = R"(precision highp float;
uniform highp sampler2D inputImageTexture;
uniform highp sampler2D weightTexture;
uniform highp sampler2D biasTexture;
uniform highp sampler2D secondTexture;
)";

// Output slice and the position in it for this fragment, from fixed geometry.
std::string locateOutput(const Tensor& out)
{
    // gl_FragCoord lies on texel centres, so s keeps the half-texel offset. With 320 x 180 slices
    // in 2 columns, fragment (330.5, 10.5) is in cell (1, 0), giving slice 1 and s = (10.5, 10.5).
    // The grid can have more cells than slices: with 3 slices in a 2 x 2 grid the fourth cell has
    // slice 3, which is above 2.5, so it is cleared and skips the work.
    return "    highp vec2 fc = gl_FragCoord.xy;\n"
           "    highp vec2 outSlice = " + vec2Lit(float(out.sliceWidth), float(out.sliceHeight)) + ";\n"
           "    highp vec2 cell = floor(fc / outSlice);\n"
           "    highp vec2 s = fc - cell * outSlice;\n"
           "    highp float slice = cell.y * " + lit(float(out.layout.columns)) + " + cell.x;\n"
           "    if (slice > " + lit(float(out.layout.slices) - 0.5f) + ") { gl_FragColor = vec4(0.0); return; }\n";
}

// A forward convolution (border repeated): weight texture of 4 * inSlices x
// outSlices * taps texels, texel (4i + k, o * taps + t) = the weights that
// output channels 4o .. 4o+3 apply to input channel 4i + k at tap t.
std::unique_ptr<HandPass> handConvolution(void* context, const GP_NetLayer& l, const Tensor& in, bool last)
{
    // Taps are numbered row by row through the kernel, t = y * kw + x, both in the model's weights
    // and in the shader loop.
    const int kw = l.kernelWidth, kh = l.kernelHeight, taps = kw * kh;
    // Channel counts are rounded up to whole slices of four. A 3 x 3 layer from 16 to 16 channels
    // has 4 slices on each side, so its weight texture is 16 x 36 texels.
    const int inSlices = GP_sliceCount(l.inputChannels), outSlices = GP_sliceCount(l.outputChannels);
    // The border is repeated, so a slice keeps the input's width and height; only the grid changes
    // with the number of output channels.
    Tensor out{in.sliceWidth, in.sliceHeight, GP_nearSquareLayout(in.sliceWidth, in.sliceHeight, l.outputChannels)};
    if (last && l.outputChannels <= 4)
        out.layout = GP_SmartLayout{1, 1, 1, l.outputChannels};
    auto pass = std::make_unique<HandPass>(context, out, last);
    const int ww = 4 * inSlices, wh = outSlices * taps;
    // Zero-filled because a channel count that is not a multiple of four leaves unused components
    // in the last slice. Their zero weights keep those components from adding anything.
    std::vector<float> w(size_t(ww) * wh * 4, 0.0f);
    // Regroups the weights from output channel, tap, input channel order into texels that hold
    // four output channels each. With 9 taps and 16 inputs, output 5, tap 2, input 3 is source
    // element (5 * 9 + 2) * 16 + 3 = 755. It goes to row 1 * 9 + 2 = 11, column 3, component 1,
    // which is element (11 * 16 + 3) * 4 + 1 = 717.
    for (int oc = 0; oc < l.outputChannels; ++oc)
        for (int t = 0; t < taps; ++t)
            for (int ic = 0; ic < l.inputChannels; ++ic)
                w[((size_t(oc / 4) * taps + t) * ww + ic) * 4 + oc % 4] = l.weights[(size_t(oc) * taps + t) * l.inputChannels + ic];
    // One texel per output slice, padded with zeros in the same way as the weights.
    std::vector<float> b(size_t(outSlices) * 4, 0.0f);
    std::copy(l.bias, l.bias + l.outputChannels, b.begin());
    // From here the pass owns both textures, so they are deleted with it even when the build below
    // fails.
    pass->weights = HandPass::floatTexture(ww, wh, w);
    pass->bias = HandPass::floatTexture(outSlices, 1, b);

    std::string fs = kPassHeader;
    fs += "void main()\n{\n" + locateOutput(out);
    // The sum starts from the bias texel of this slice; adding 0.5 hits the texel centre. The
    // origins are filled one by one because GLSL ES 1.00 has no array constructors.
    fs += "    highp vec4 r = texture2D(biasTexture, vec2((slice + 0.5) / " + lit(float(outSlices)) + ", 0.5));\n"
          "    highp vec2 inStep = " + vec2Lit(1.0f / in.width(), 1.0f / in.height()) + ";\n"
          "    highp vec2 inSlice = " + vec2Lit(float(in.sliceWidth), float(in.sliceHeight)) + ";\n"
          "    highp vec2 origin[" + std::to_string(inSlices) + "];\n";
    for (int i = 0; i < inSlices; ++i)
        fs += "    origin[" + std::to_string(i) + "] = " + sliceOrigin(in, i) + ";\n";
    // d is the tap's offset from the kernel centre: for 3 x 3, t = 5 gives ty = 1 and d = (1, 0).
    // Clamping p to the slice's outermost texel centres repeats the border, and it also keeps the
    // fetch from reaching the neighbouring slice in the grid. The four weight texels form the
    // columns of a matrix, one column per input channel, so the product with x adds that input
    // slice's share to four output channels at once.
    fs += "    for (int t = 0; t < " + std::to_string(taps) + "; t++) {\n"
          "        highp float ty = floor(float(t) / " + lit(float(kw)) + ");\n"
          "        highp vec2 d = vec2(float(t) - ty * " + lit(float(kw)) + " - " + lit(float(kw / 2)) + ", ty - " +
          lit(float(kh / 2)) + ");\n"
          "        highp vec2 p = clamp(s + d, vec2(0.5), inSlice - 0.5);\n"
          "        highp float wy = (slice * " + lit(float(taps)) + " + float(t) + 0.5) / " + lit(float(wh)) + ";\n"
          "        for (int i = 0; i < " + std::to_string(inSlices) + "; i++) {\n"
          "            highp vec4 x = texture2D(inputImageTexture, (p + origin[i]) * inStep);\n"
          "            highp float wx = (float(4 * i) + 0.5) / " + lit(float(ww)) + ";\n"
          "            highp float dx = " + lit(1.0f / ww) + ";\n"
          "            r += mat4(texture2D(weightTexture, vec2(wx, wy)), texture2D(weightTexture, vec2(wx + dx, wy)),\n"
          "                      texture2D(weightTexture, vec2(wx + 2.0 * dx, wy)), texture2D(weightTexture, vec2(wx + 3.0 * dx, wy))) * x;\n"
          "        }\n"
          "    }\n";
    // Any mode other than 0 clamps negative results to zero, as a ReLU does; mode 0 writes the
    // plain sum.
    fs += std::string("    gl_FragColor = ") + (l.mode != 0 ? "max(r, vec4(0.0))" : "r") + ";\n}\n";
    // Returning null destroys the pass, and HandChain::build then gives up on the whole chain.
    if (!pass->build(fs))
        return nullptr;
    return pass;
}

// Depthwise convolution: weight texture of taps x slices texels.
std::unique_ptr<HandPass> handDepthwise(void* context, const GP_NetLayer& l, const Tensor& in, bool last)
{
    const int kw = l.kernelWidth, kh = l.kernelHeight, taps = kw * kh;
    // One count serves input and output, because output slice n reads only input slice n.
    const int slices = GP_sliceCount(l.outputChannels);
    Tensor out{in.sliceWidth, in.sliceHeight, GP_nearSquareLayout(in.sliceWidth, in.sliceHeight, l.outputChannels)};
    auto pass = std::make_unique<HandPass>(context, out, last);
    std::vector<float> w(size_t(taps) * slices * 4, 0.0f);
    // The model stores these weights by tap and then channel, the reverse of handConvolution's
    // order. With 9 taps and 16 channels, channel 6 at tap 4 is source element 4 * 16 + 6 = 70. It
    // goes to texel (4, 1), component 2, which is element (1 * 9 + 4) * 4 + 2 = 54.
    for (int c = 0; c < l.outputChannels; ++c)
        for (int t = 0; t < taps; ++t)
            w[(size_t(c / 4) * taps + t) * 4 + c % 4] = l.weights[size_t(t) * l.inputChannels + c];
    std::vector<float> b(size_t(slices) * 4, 0.0f);
    std::copy(l.bias, l.bias + l.outputChannels, b.begin());
    pass->weights = HandPass::floatTexture(taps, slices, w);
    pass->bias = HandPass::floatTexture(slices, 1, b);
    std::string fs = kPassHeader;
    fs += "void main()\n{\n" + locateOutput(out);
    // The input slice depends on the fragment, so its origin is worked out in the shader from the
    // input's own column count instead of coming from sliceOrigin(). The product is component by
    // component, with no matrix, since channels do not mix. Taps and border clamping work as in
    // handConvolution.
    fs += "    highp vec4 r = texture2D(biasTexture, vec2((slice + 0.5) / " + lit(float(slices)) + ", 0.5));\n"
          "    highp vec2 inSlice = " + vec2Lit(float(in.sliceWidth), float(in.sliceHeight)) + ";\n"
          "    highp vec2 origin = vec2(mod(slice, " + lit(float(in.layout.columns)) + "), floor(slice / " +
          lit(float(in.layout.columns)) + ")) * inSlice;\n"
          "    for (int t = 0; t < " + std::to_string(taps) + "; t++) {\n"
          "        highp float ty = floor(float(t) / " + lit(float(kw)) + ");\n"
          "        highp vec2 d = vec2(float(t) - ty * " + lit(float(kw)) + " - " + lit(float(kw / 2)) + ", ty - " +
          lit(float(kh / 2)) + ");\n"
          "        highp vec2 p = clamp(s + d, vec2(0.5), inSlice - 0.5);\n"
          "        r += texture2D(weightTexture, vec2((float(t) + 0.5) / " + lit(float(taps)) + ", (slice + 0.5) / " +
          lit(float(slices)) + ")) * texture2D(inputImageTexture, (p + origin) * " +
          vec2Lit(1.0f / in.width(), 1.0f / in.height()) + ");\n"
          "    }\n";
    fs += std::string("    gl_FragColor = ") + (l.mode != 0 ? "max(r, vec4(0.0))" : "r") + ";\n}\n";
    if (!pass->build(fs))
        return nullptr;
    return pass;
}

// Sum of two tensors of the same geometry.
std::unique_ptr<HandPass> handSum(void* context, const Tensor& in, bool last)
{
    // The output takes over the input's slice size and grid, so one coordinate addresses both
    // operands and the shader needs no slice arithmetic. Unused grid cells hold zeros in both
    // operands and stay zero.
    auto pass = std::make_unique<HandPass>(context, in, last);
    std::string fs = kPassHeader;
    fs += "void main()\n{\n"
          "    highp vec2 c = gl_FragCoord.xy * " + vec2Lit(1.0f / in.width(), 1.0f / in.height()) + ";\n"
          "    gl_FragColor = texture2D(inputImageTexture, c) + texture2D(secondTexture, c);\n}\n";
    if (!pass->build(fs))
        return nullptr;
    return pass;
}

// Depth to space by k: channel by + k * bx of source texel (X / k, Y / k).
std::unique_ptr<HandPass> handDepthToSpace(void* context, int k, const Tensor& in)
{
    // One channel in a single cell, k times the slice size in each direction. Passing true for
    // last below selects the 8-bit output format in specifyOutput().
    Tensor out{in.sliceWidth * k, in.sliceHeight * k, GP_SmartLayout{1, 1, 1, 1}};
    auto pass = std::make_unique<HandPass>(context, out, true);
    std::string fs = kPassHeader;
    // For k = 2, fragment (5, 2) comes from source texel (2, 1) with b = (1, 0), so c = 0 + 2 * 1
    // = 2: slice 0, component 2. For k = 4, c runs up to 15 and spans four slices. The dot product
    // with the equality mask picks the component without indexing the vector by a run-time value.
    fs += "void main()\n{\n"
          "    highp vec2 fc = floor(gl_FragCoord.xy);\n"
          "    highp vec2 src = floor(fc / " + lit(float(k)) + ");\n"
          "    highp vec2 b = fc - src * " + lit(float(k)) + ";\n"
          "    highp float c = b.y + " + lit(float(k)) + " * b.x;\n"
          "    highp float s = floor(c / 4.0);\n"
          "    highp vec2 origin = vec2(mod(s, " + lit(float(in.layout.columns)) + "), floor(s / " +
          lit(float(in.layout.columns)) + ")) * " + vec2Lit(float(in.sliceWidth), float(in.sliceHeight)) + ";\n"
          "    highp vec4 v = texture2D(inputImageTexture, (src + 0.5 + origin) * " +
          vec2Lit(1.0f / in.width(), 1.0f / in.height()) + ");\n"
          "    highp float comp = c - 4.0 * s;\n"
          "    gl_FragColor = vec4(dot(v, vec4(equal(vec4(comp), vec4(0.0, 1.0, 2.0, 3.0)))), 0.0, 0.0, 1.0);\n}\n";
    if (!pass->build(fs))
        return nullptr;
    return pass;
}

// The hand-written chain of a model for one input size; empty when the model
// holds a layer kind it does not write (transposed convolutions).
class HandChain {
public:
    // Walks the layers in order, passing each pass's output geometry on as the next input. On
    // false the chain may be partly filled; it must not be run, but its destructor still releases
    // what was created.
    bool build(void* context, const GP_NetModel& model, int width, int height)
    {
        // The input image is a single slice, whether luma or RGBA. The passes take only its size
        // and grid from here; the number of input channels comes from the layer.
        Tensor current{width, height, GP_SmartLayout{1, 1, 1, 1}};
        std::vector<Tensor> shapes;
        const size_t count = model.layers.size();
        for (size_t i = 0; i < count; ++i) {
            const GP_NetLayer& l = *model.layers[i];
            const bool last = i + 1 == count;
            std::unique_ptr<HandPass> pass;
            // A negative value means that the pass has no second operand; run() tests for >= 0.
            int second = -2;
            if (l.kind == Convolution || l.kind == ConvolutionMirror)
                pass = handConvolution(context, l, current, last);
            else if (l.kind == DepthwiseConvolution)
                pass = handDepthwise(context, l, current, last);
            else if (l.kind == Sum && l.params[0] >= 0.0f && int(l.params[0]) < int(i)) {
                // For a sum, params[0] is the index of the layer whose output is added to the
                // running tensor. The check above admits only earlier layers, so that texture has
                // been drawn by the time the sum runs.
                second = int(l.params[0]);
                pass = handSum(context, current, last);
            } else
                return false;
            if (pass == nullptr)
                return false;
            current = pass->out;
            shapes.push_back(current);
            // Each layer keeps a texture of its own instead of two being swapped, because a later
            // sum may read the output of any earlier layer.
            outputs.push_back(new GP_Texture(context, false));
            seconds.push_back(second);
            passes.push_back(std::move(pass));
        }
        // A factor of 0 means that the model does not end in a depth-to-space step, so there is no
        // chain to compare against and the chain column stays empty.
        const int k = GP_finalSubPixelFactor(model.modelType);
        if (k == 0)
            return false;
        auto d2s = handDepthToSpace(context, k, current);
        if (d2s == nullptr)
            return false;
        // The final pass gets an entry in seconds but none in outputs. That makes outputs one
        // shorter than passes, which is how run() knows to draw the last pass into the caller's
        // texture.
        passes.push_back(std::move(d2s));
        seconds.push_back(-2);
        return true;
    }
    void run(GP_Texture* output, GP_Texture* input)
    {
        // Each pass reads what the one before it drew. The passes must run in this order, as a sum
        // also reads an older entry of outputs.
        GP_Texture* current = input;
        for (size_t i = 0; i < passes.size(); ++i) {
            GP_Texture* target = i < outputs.size() ? outputs[i] : output;
            passes[i]->run(target, current, seconds[i] >= 0 ? outputs[size_t(seconds[i])] : nullptr);
            current = target;
        }
    }
    // Milliseconds of each pass alone (median of `rounds`), after a full run.
    std::vector<double> passTimes(GP_Texture* output, GP_Texture* input, int rounds)
    {
        // Repeats one pass `rounds` times on the same input before moving on, so the input of the
        // next pass is in place. rounds must be at least 1, because the median is read from the
        // list without a check for empty.
        std::vector<double> ms;
        GP_Texture* current = input;
        for (size_t i = 0; i < passes.size(); ++i) {
            GP_Texture* target = i < outputs.size() ? outputs[i] : output;
            GP_Texture* second = seconds[i] >= 0 ? outputs[size_t(seconds[i])] : nullptr;
            std::vector<double> t;
            for (int k = 0; k < rounds; ++k) {
                Timer timer;
                timer.start();
                passes[i]->run(target, current, second);
                // GL only queues the draw. Without waiting here, the timer would measure the
                // submission and the work would fall into a later reading.
                glFinish();
                timer.stop();
                t.push_back(timer.getElapsedTimeInMilliSec());
            }
            std::sort(t.begin(), t.end());
            ms.push_back(t[t.size() / 2]);
            current = target;
        }
        return ms;
    }
    // The textures are reference counted raw pointers, so they are released by hand; the passes
    // free themselves afterwards.
    ~HandChain()
    {
        for (GP_Texture* t : outputs)
            t->release();
    }

private:
    std::vector<std::unique_ptr<HandPass>> passes;
    // One texture per network layer, at the same index as its pass.
    std::vector<GP_Texture*> outputs;
    // Runs parallel to passes: the index in outputs of the second operand, or -2 for none.
    std::vector<int> seconds;
};

// ---- the contenders and the table -------------------------------------------------

struct Network {
    std::string name;
    std::string model; // engine model file
    // May be empty, in which case the OpenCV contender is skipped.
    std::string onnx;
};

struct Row {
    std::string network;
    int width = 0, height = 0;
    double ms[4] = {0, 0, 0, 0}; // chain, textures, compiled, opencv; 0 = not run
    // Stays at -1 when there was no chain to compare with, and the table then prints a dash.
    double diff[2] = {-1, -1};    // textures, compiled vs chain, in 8-bit levels
    // Textures first, then compiled, the order of the engines array in runNetwork().
    double firstFrameMs[2] = {0, 0};
};

// The index is shared with Row::ms and with the lists of times in runNetwork(). The names also
// become counter names and JSON keys, so changing one changes the output format.
const char* kNames[4] = {"chain", "textures", "compiled", "opencv"};
// Each completed runNetwork() call appends a row; the table and the JSON are written from here
// after all benchmarks have finished. Benchmark repetitions therefore add further rows.
std::vector<Row> gRows;
bool gPerPass = false;
int gRounds = 0;

// Takes a copy, so the caller's list keeps its order. For an even count it returns the upper of
// the two middle values: 3 for {1, 2, 3, 4}. An empty list gives 0, which the table shows as not
// run.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The caller owns the result. Null means that the file could not be read as a model.
GP_NetModel* readModel(const std::string& path)
{
    auto* model = new GP_NetModel();
    if (!model->init(path.c_str())) {
        delete model;
        return nullptr;
    }
    return model;
}

// One pipeline with its output texture. The model remains the caller's; runNetwork() declares it
// before the engines, so it outlives them.
struct Engine {
    GP_MediaSR* sr = nullptr;
    GP_Texture* output = nullptr;
    double firstFrameMs = 0.0;
    bool open(void* context, GP_NetModel* model, bool textures, GP_Texture* input)
    {
        // The time covers creating the pipeline, loading the model into it and one finished frame.
        // Reading the model file has already happened and is not included.
        Timer timer;
        timer.start();
        sr = new GP_MediaSR(context, nullptr);
        sr->setWeightTextures(textures);
        // On failure output stays null and firstFrameMs stays 0; the destructor copes with both
        // stages.
        if (!sr->loadModel(static_cast<void*>(model)))
            return false;
        output = new GP_Texture(context, false);
        run(input);
        timer.stop();
        firstFrameMs = timer.getElapsedTimeInMilliSec();
        return true;
    }
    void run(GP_Texture* input)
    {
        // The null third argument means that no mask of unchanged pixels is given, so the frame is
        // computed in full. runReuse() passes a mask there.
        sr->runNetwork(output, input, nullptr);
        glFinish();
    }
    ~Engine()
    {
        if (output != nullptr)
            output->release();
        if (sr != nullptr)
            sr->release();
    }
};

// Compares only the red byte of each texel. Outputs of different size, or a failed read, count as
// the largest possible difference, so they show up in the table instead of passing for equal.
double maxDiff(GP_Texture* a, GP_Texture* b)
{
    if (a->getWidth() != b->getWidth() || a->getHeight() != b->getHeight())
        return 255.0;
    std::vector<unsigned char> pa(size_t(a->getWidth()) * a->getHeight() * 4), pb(pa.size());
    if (!a->readBuffer(pa.data()) || !b->readBuffer(pb.data()))
        return 255.0;
    int worst = 0;
    for (size_t i = 0; i < pa.size(); i += 4)
        worst = std::max(worst, std::abs(int(pa[i]) - int(pb[i])));
    return worst;
}

// A random 8-bit image of the model's channels (4 for RGBA models, else luma),
// its bytes in *pixels.
GP_Texture* randomInput(void* context, int width, int height, int channels, std::vector<unsigned char>* pixels)
{
    // The seed is fixed, and the output of std::mt19937 is laid down by the C++ standard, so each
    // run sees the same image for a given size and channel count.
    pixels->resize(size_t(width) * height * channels);
    std::mt19937 rng(7);
    for (unsigned char& v : *pixels)
        v = static_cast<unsigned char>(rng() & 0xff);
    // The caller has to release the texture. The bytes also remain in *pixels, from which CpuPeer
    // fills its blob, so the CPU gets the same image.
    auto* input = new GP_Texture(context, true);
    input->update(pixels->data(), width, height, width, channels, channels == 4);
    return input;
}

// The CPU peer: OpenCV dnn on the model's ONNX export, when there is one.
struct CpuPeer {
#ifdef QX_HAVE_OPENCV
    cv::dnn::Net net;
    cv::Mat blob;
#endif
    // Stays false without OpenCV or without an ONNX path. runNetwork() then takes no times for it
    // and the column shows a dash.
    bool ok = false;

    void open(const std::string& onnx, const std::vector<unsigned char>& pixels, int channels, int width, int height)
    {
#ifdef QX_HAVE_OPENCV
        if (onnx.empty())
            return;
        net = cv::dnn::readNetFromONNX(onnx);
        ok = !net.empty();
        const int shape[4] = {1, channels, height, width};
        blob.create(4, shape, CV_32F);
        float* data = blob.ptr<float>();
        // Splits the interleaved bytes into planes. With 4 channels, byte 9 is channel 1 of pixel
        // 2 and goes to width * height + 2. Dividing by 255 gives the 0 to 1 range that a shader
        // sees when it samples an 8-bit texture.
        for (size_t i = 0; i < pixels.size(); ++i) // NCHW
            data[(i % channels) * size_t(width) * height + i / channels] = pixels[i] / 255.0f;
        // An untimed first run keeps one-time setup out of the measured rounds.
        if (ok)
            run();
#else
        (void)onnx, (void)pixels, (void)channels, (void)width, (void)height;
#endif
    }
    void run()
    {
#ifdef QX_HAVE_OPENCV
        net.setInput(blob);
        net.forward();
#endif
    }
};

// Each pass alone, the chain's and the engine's side by side.
void printPerPass(const Network& net, int width, int height, HandChain& chain, Engine (&engines)[2],
                  GP_Texture* chainOutput, GP_Texture* input)
{
    // The chain is timed once and the same figures are set beside both engines.
    const std::vector<double> mine = chain.passTimes(chainOutput, input, 9);
    for (int e = 0; e < 2; ++e) {
        GP_MediaSR* sr = engines[e].sr;
        std::printf("%s %dx%d per pass (chain / %s):", net.name.c_str(), width, height, e == 0 ? "textures" : "compiled");
        GP_Texture* current = input;
        const int count = sr->getPassCount();
        // One step more than the pipeline has passes: index count stands for the final
        // depth-to-space step.
        for (int i = 0; i <= count; ++i) {
            GP_Filter* pass = i < count ? sr->findPipeline(i) : sr->getFinalSubPixel();
            if (pass == nullptr)
                break;
            // With count = 3, passes 0 and 1 draw into their own outputs, pass 2 into the texture
            // held by the final step, and step 3 into the engine's output. The final step must
            // exist; the caller makes sure of that by coming here only when the chain was built,
            // which needs a nonzero factor.
            GP_Texture* target = i + 1 < count ? pass->getOutput()
                                 : i + 1 == count ? sr->getFinalSubPixel()->getOutput() : engines[e].output;
            std::vector<double> t;
            for (int k = 0; k < 9; ++k) {
                Timer timer;
                timer.start();
                pass->update(target, current, nullptr);
                glFinish();
                timer.stop();
                t.push_back(timer.getElapsedTimeInMilliSec());
            }
            // The two lists are paired by position. An engine step beyond the end of the chain's
            // list prints 0.00 for the chain.
            std::printf(" %.2f/%.2f", size_t(i) < mine.size() ? mine[size_t(i)] : 0.0, median(t));
            current = target;
        }
        std::printf("\n");
    }
}

// Measures one network at one size. A contender that cannot run leaves its list of times empty and
// the others carry on; only an unreadable model ends the benchmark with an error.
void runNetwork(benchmark::State& state, const Network& net, int width, int height)
{
    void* context = qxsr_getGLContext();
    std::unique_ptr<GP_NetModel> model(readModel(net.model));
    if (model == nullptr) {
        state.SkipWithError(("cannot read " + net.model).c_str());
        return;
    }
    const int channels = model->modelType == ModelRGBA ? 4 : 1;
    std::vector<unsigned char> pixels;
    GP_Texture* input = randomInput(context, width, height, channels, &pixels);

    Row row;
    row.network = net.name;
    row.width = width;
    row.height = height;
    Engine engines[2];
    // The second engine is not opened when the first fails, and neither is timed then.
    const bool engineOk = engines[0].open(context, model.get(), true, input) &&
                          engines[1].open(context, model.get(), false, input);
    row.firstFrameMs[0] = engines[0].firstFrameMs;
    row.firstFrameMs[1] = engines[1].firstFrameMs;

    HandChain chain;
    auto* chainOutput = new GP_Texture(context, false);
    const bool chainOk = chain.build(context, *model, width, height);
    if (chainOk) {
        // An untimed run that allocates the chain's textures. The engines had theirs in open(), so
        // every GL contender enters the rounds warmed up.
        chain.run(chainOutput, input);
        glFinish();
        if (engineOk) {
            // The input is the same in every round, so comparing a single frame is enough, and the
            // readback stays out of the timing.
            row.diff[0] = maxDiff(engines[0].output, chainOutput);
            row.diff[1] = maxDiff(engines[1].output, chainOutput);
        }
    }
    CpuPeer peer;
    peer.open(net.onnx, pixels, channels, width, height);

    std::vector<double> times[4];
    Timer timer;
    // Taking turns within a round spreads drift in clock speed or machine load over all
    // contenders. The time that Google Benchmark reports itself is the sum of all of them; the
    // separate figures are in the counters.
    for (auto _ : state) {
        if (chainOk) {
            timer.start();
            chain.run(chainOutput, input);
            glFinish();
            timer.stop();
            times[0].push_back(timer.getElapsedTimeInMilliSec());
        }
        for (int e = 0; e < 2 && engineOk; ++e) {
            timer.start();
            engines[e].run(input);
            timer.stop();
            times[1 + e].push_back(timer.getElapsedTimeInMilliSec());
        }
        if (peer.ok) {
            timer.start();
            peer.run();
            timer.stop();
            times[3].push_back(timer.getElapsedTimeInMilliSec());
        }
    }
    // Done after the rounds, so the extra draws do not disturb the medians.
    if (gPerPass && chainOk && engineOk)
        printPerPass(net, width, height, chain, engines, chainOutput, input);
    for (int i = 0; i < 4; ++i) {
        row.ms[i] = median(times[i]);
        state.counters[std::string(kNames[i]) + "_ms"] = row.ms[i];
    }
    gRows.push_back(row);
    // The chain, the engines and the model clean up after themselves on return; these two raw
    // textures do not.
    chainOutput->release();
    input->release();
}

// ---- reuse of unchanged pixels ------------------------------------------------

struct ReuseRow {
    std::string mode;
    int width = 0, height = 0;
    // Medians without the first frames, see addReuseRow().
    double fullMs = 0.0, reuseMs = 0.0;
    // Largest difference over all frames, in 8-bit levels.
    int worstDiff = -1;
    int frames = 0;
    double computedShare = 0.0; // of the change blocks, per reused frame and pass
};
std::vector<ReuseRow> gReuseRows;

// The next frame of the reuse video into *luma and, packed as (luma, 0, 0,
// unchanged), *rgba: the first frame changes everything, each later one
// renews 10% of its 16 x 16 blocks.
void nextReuseFrame(int width, int height, bool first, std::mt19937* rng, std::vector<unsigned char>* luma,
                    std::vector<unsigned char>* rgba)
{
    // The mask starts as all changed (0) for the first frame and as all unchanged (255) later.
    // Only whole blocks are renewed: at a height of 360 there are 22 rows of blocks, so the last 8
    // lines never change after the first frame.
    std::vector<unsigned char> unchanged(luma->size(), first ? 0 : 255);
    for (int by = 0; by < height / 16 && !first; ++by)
        for (int bx = 0; bx < width / 16; ++bx) {
            // Each block is drawn independently, so 10% is an average and the exact number varies
            // from frame to frame.
            if ((*rng)() % 10 != 0)
                continue;
            for (int y = by * 16; y < by * 16 + 16; ++y)
                for (int x = bx * 16; x < bx * 16 + 16; ++x) {
                    const size_t i = size_t(y) * width + x;
                    const unsigned char v = static_cast<unsigned char>((*rng)() & 0xff);
                    // A new value can equal the old one, and such a pixel is truly unchanged. The
                    // comparison must come before luma is overwritten, or every pixel would be
                    // marked unchanged.
                    unchanged[i] = v == (*luma)[i] ? 255 : 0;
                    (*luma)[i] = v;
                }
        }
    // Green and blue are not written; they keep the zeros with which the caller created the
    // buffer.
    for (size_t i = 0; i < luma->size(); ++i) {
        (*rgba)[4 * i] = (*luma)[i];
        (*rgba)[4 * i + 3] = unchanged[i];
    }
}

// The share of the frame's change blocks the reusing passes computed last.
double computedShare(const GP_MediaSR& reuse, int width, int height)
{
    // The divisions round up, so a partial block at the right or bottom edge counts as a whole
    // one.
    const int block = GP_ChangedBlocks::kBlock;
    return double(reuse.getComputedBlocks()) /
           double(((width + block - 1) / block) * ((height + block - 1) / block));
}

// Completes `row` with the medians of the times and reports it.
void addReuseRow(benchmark::State& state, ReuseRow row, const std::vector<double>& fullTimes,
                 const std::vector<double>& reuseTimes)
{
    // The first two frames compute everything (no previous output yet).
    const size_t skipped = fullTimes.size() > 2 ? 2 : 0;
    // With two timings or fewer nothing is dropped, so the median still has a value. The
    // registration asks for at least five frames, which leaves three or more.
    row.fullMs = median(std::vector<double>(fullTimes.begin() + skipped, fullTimes.end()));
    row.reuseMs = median(std::vector<double>(reuseTimes.begin() + skipped, reuseTimes.end()));
    state.counters["full_ms"] = row.fullMs;
    state.counters["reuse_ms"] = row.reuseMs;
    state.counters["max_diff"] = row.worstDiff;
    gReuseRows.push_back(row);
}

// A pipeline of `model` on either program mode, reusing unchanged pixels or
// not; null when the model does not load.
GP_MediaSR* openPipeline(void* context, GP_NetModel* model, bool textures, bool reuse)
{
    // On success the caller must release the pipeline; on failure it is released here. Both
    // switches are set before the model is loaded, the same order as in Engine::open().
    GP_MediaSR* sr = new GP_MediaSR(context, nullptr);
    sr->setWeightTextures(textures);
    sr->setReuseUnchanged(reuse);
    if (sr->loadModel(static_cast<void*>(model)))
        return sr;
    sr->release();
    return nullptr;
}

// A video whose frames each renew 10% of their 16 x 16 blocks (the others are
// static), packed as the video pipeline packs it: luma in r, "unchanged since
// the previous frame" in alpha. The pipeline with reuse runs every frame under
// that mask; the one without computes every frame in full. Both run the same
// frames alternately, and every reused frame is compared with the full one.
void runReuse(benchmark::State& state, const std::string& modelPath, bool textures, int width, int height)
{
    void* context = qxsr_getGLContext();
    std::unique_ptr<GP_NetModel> model(readModel(modelPath));
    if (model == nullptr) {
        state.SkipWithError("cannot read the model");
        return;
    }
    // Both pipelines use the same model and program mode and differ only in reuse, so the ratio of
    // their times shows reuse alone.
    GP_MediaSR* full = openPipeline(context, model.get(), textures, false);
    GP_MediaSR* reuse = openPipeline(context, model.get(), textures, true);
    if (full == nullptr || reuse == nullptr) {
        state.SkipWithError("model did not load");
        if (full != nullptr)
            full->release();
        if (reuse != nullptr)
            reuse->release();
        return;
    }
    std::vector<unsigned char> luma(size_t(width) * height);
    std::vector<unsigned char> rgba(luma.size() * 4);
    // Seeded anew in each run, so both program modes get the same frames at a given size.
    std::mt19937 rng(11);
    for (unsigned char& v : luma)
        v = static_cast<unsigned char>(rng() & 0xff);
    auto* frame = new GP_Texture(context, true);
    auto* fullOut = new GP_Texture(context, false);
    auto* reuseOut = new GP_Texture(context, false);
    ReuseRow row;
    row.mode = textures ? "textures" : "compiled";
    row.width = width;
    row.height = height;
    std::vector<double> fullTimes, reuseTimes;
    int worst = 0;
    bool firstFrame = true;
    std::vector<double> computed;
    Timer timer;
    for (auto _ : state) {
        // Making and uploading the frame stays outside the timers, and the glFinish() after the
        // upload keeps it from being charged to the full pipeline.
        nextReuseFrame(width, height, firstFrame, &rng, &luma, &rgba);
        frame->update(rgba.data(), width, height, width, 4, true);
        glFinish();
        timer.start();
        full->runNetwork(fullOut, frame, nullptr);
        glFinish();
        timer.stop();
        fullTimes.push_back(timer.getElapsedTimeInMilliSec());
        timer.start();
        // The frame is passed twice: as the image, read from red, and as the mask of unchanged
        // pixels, read from alpha. The reusing pipeline relies on its previous output, so it has
        // to see every frame in sequence.
        reuse->runNetwork(reuseOut, frame, frame);
        glFinish();
        timer.stop();
        reuseTimes.push_back(timer.getElapsedTimeInMilliSec());
        // Checked on every frame because an error in a reused block could persist from frame to
        // frame. The readback happens after both timers have stopped.
        worst = std::max(worst, int(maxDiff(fullOut, reuseOut)));
        // The first frame is marked as changed throughout and would only distort the share.
        if (!firstFrame)
            computed.push_back(computedShare(*reuse, width, height));
        firstFrame = false;
        ++row.frames;
    }
    row.worstDiff = worst;
    row.computedShare = median(computed);
    addReuseRow(state, row, fullTimes, reuseTimes);
    frame->release();
    fullOut->release();
    reuseOut->release();
    full->release();
    reuse->release();
}

// Formats one table cell: cell(6, 4) gives "6.00 (1.50x)", and a base of 0 leaves out the ratio. A
// time of 0 means not run and gives a dash.
std::string cell(double ms, double base)
{
    char text[48];
    if (ms <= 0.0)
        return "-";
    if (base > 0.0)
        std::snprintf(text, sizeof text, "%.2f (%.2fx)", ms, ms / base);
    else
        std::snprintf(text, sizeof text, "%.2f", ms);
    return text;
}

void printTable()
{
    std::printf("\n| network | input | chain ms | textures ms (x chain) | compiled ms (x chain) | opencv ms (x chain) | "
                "max diff textures/compiled | first frame ms textures/compiled |\n|---|---|---|---|---|---|---|---|\n");
    for (const Row& r : gRows) {
        // The temporary strings behind the c_str() calls live until the end of the full
        // expression, so the pointers are valid throughout the printf call.
        std::printf("| %s | %dx%d | %s | %s | %s | %s | %s | %.0f / %.0f |\n", r.network.c_str(), r.width, r.height,
                    cell(r.ms[0], 0).c_str(), cell(r.ms[1], r.ms[0]).c_str(), cell(r.ms[2], r.ms[0]).c_str(),
                    cell(r.ms[3], r.ms[0]).c_str(),
                    r.diff[0] < 0 ? "-" : (std::to_string(int(r.diff[0])) + " / " + std::to_string(int(r.diff[1]))).c_str(),
                    r.firstFrameMs[0], r.firstFrameMs[1]);
    }
}

void printReuseTable()
{
    if (gReuseRows.empty())
        return;
    // The heading takes its frame count from the first row, as all reuse benchmarks are registered
    // with the same number of iterations.
    std::printf("\n| x2_luma_video, 90%% static 16 x 16 blocks | input | full frame ms | reusing ms | full / reusing | "
                "share computed | max diff over %d frames |\n|---|---|---|---|---|---|---|\n", gReuseRows[0].frames);
    for (const ReuseRow& r : gReuseRows)
        std::printf("| %s | %dx%d | %.2f | %.2f | %.2fx | %.0f%% | %d |\n", r.mode.c_str(), r.width, r.height,
                    r.fullMs, r.reuseMs, r.reuseMs > 0 ? r.fullMs / r.reuseMs : 0.0, 100.0 * r.computedShare,
                    r.worstDiff);
}

bool writeJson(const char* path)
{
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    // Strings are written without JSON escaping, so network names must stay free of quotes and
    // backslashes.
    std::fprintf(f, "{\n  \"renderer\": \"%s\",\n  \"rows\": [\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    for (size_t i = 0; i < gRows.size(); ++i) {
        const Row& r = gRows[i];
        std::fprintf(f, "    {\"network\": \"%s\", \"width\": %d, \"height\": %d", r.network.c_str(), r.width, r.height);
        for (int c = 0; c < 4; ++c) {
            std::fprintf(f, ", \"%s_ms\": %.4f", kNames[c], r.ms[c]);
            // The ratio is 0 when either side was not run. The chain has no ratio of its own,
            // being the base.
            if (c > 0)
                std::fprintf(f, ", \"%s_ratio\": %.4f", kNames[c], r.ms[0] > 0 && r.ms[c] > 0 ? r.ms[c] / r.ms[0] : 0.0);
        }
        std::fprintf(f, ", \"max_diff_textures\": %.0f, \"max_diff_compiled\": %.0f", r.diff[0], r.diff[1]);
        std::fprintf(f, ", \"first_frame_ms_textures\": %.2f, \"first_frame_ms_compiled\": %.2f}%s\n",
                     r.firstFrameMs[0], r.firstFrameMs[1], i + 1 < gRows.size() ? "," : "");
    }
    std::fprintf(f, "  ],\n  \"reuse\": [\n");
    for (size_t i = 0; i < gReuseRows.size(); ++i) {
        const ReuseRow& r = gReuseRows[i];
        std::fprintf(f,
                     "    {\"network\": \"x2_luma_video\", \"mode\": \"%s\", \"width\": %d, \"height\": %d, "
                     "\"full_ms\": %.4f, \"reuse_ms\": %.4f, \"computed_share\": %.4f, \"max_diff\": %d, "
                     "\"frames\": %d}%s\n",
                     r.mode.c_str(), r.width, r.height, r.fullMs, r.reuseMs, r.computedShare, r.worstDiff, r.frames,
                     i + 1 < gReuseRows.size() ? "," : "");
    }
    std::fprintf(f, "  ]\n}\n");
    // Closing flushes the buffer, so a write error such as a full disk can first show here; it
    // makes main() return 1.
    return std::fclose(f) == 0;
}

} // namespace

// Every network at both sizes, then the reuse runs in both program modes.
void registerBenchmarks(int rounds)
{
    const std::string models = std::string(QX_SOURCE_DIR) + "/models/";
    const std::string bench = std::string(QX_SOURCE_DIR) + "/bench/models/";
    // Static because the lambdas below hold references to these entries and run only after this
    // function has returned.
    static const std::vector<Network> networks = {
        {"1-16-16-4", bench + "espcn_1_16_16_4.bin", bench + "espcn_1_16_16_4.onnx"},
        {"x2_luma_video", models + "x2_luma_video.bin", models + "x2_luma_video.onnx"},
        {"x3_luma", models + "x3_luma.bin", models + "x3_luma.onnx"},
        {"x4_luma", models + "x4_luma.bin", models + "x4_luma.onnx"},
        {"x2_luma_deconv", models + "x2_luma_deconv.bin", models + "x2_luma_deconv.onnx"},
        {"x2_rgba", models + "x2_rgba.bin", models + "x2_rgba.onnx"},
    };
    const int sizes[2][2] = {{320, 180}, {640, 360}};
    for (const Network& n : networks)
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            // The fixed iteration count gives each contender `rounds` timings instead of letting
            // the library choose. Real time is used because waiting for the renderer need not
            // appear as CPU time of this thread.
            benchmark::RegisterBenchmark(("BM_Models/" + n.name + "/" + std::to_string(w) + "x" + std::to_string(h)).c_str(),
                                         [&n, w, h](benchmark::State& s) { runNetwork(s, n, w, h); })
                ->Iterations(rounds)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    // The larger frame shows how the saving follows the renderer's tile count.
    const int reuseSizes[2][2] = {{640, 360}, {1280, 720}};
    for (const auto& size : reuseSizes)
        for (const bool textures : {false, true}) {
            // Everything is captured by value here, including the path string, since these locals
            // are gone when the benchmark runs.
            const int w = size[0], h = size[1];
            benchmark::RegisterBenchmark((std::string("BM_Reuse/x2_luma_video/") + (textures ? "textures" : "compiled") +
                                          "/" + std::to_string(w) + "x" + std::to_string(h)).c_str(),
                                         [models, textures, w, h](benchmark::State& s) {
                                             runReuse(s, models + "x2_luma_video.bin", textures, w, h);
                                         })
                ->Iterations(std::max(rounds, 3) + 2)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
}

int main(int argc, char** argv)
{
    argc = qxtools::setLogLevel(argc, argv);
    const char* json = nullptr;
    int rounds = 15;
    std::vector<char*> rest;
    // Picks out this program's own options and leaves the rest, program name included, for Google
    // Benchmark. An option that lacks its value, such as --json in last place, is passed on too.
    // --rounds is raised to at least 1, which also covers text that atoi reads as 0.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc)
            json = argv[++i];
        else if (std::strcmp(argv[i], "--per-pass") == 0)
            gPerPass = true;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    // The first-frame cost must include compiling every program.
    if (!qxbench::openGL(true))
        return 1;
    // Registration has to come before RunSpecifiedBenchmarks(), which runs what is registered by
    // then.
    registerBenchmarks(rounds);
    gRounds = rounds;
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Renderer and thread setting are printed with the results because the times mean little
    // without them.
    std::printf("\nrenderer %s, %s; medians of %d alternating rounds\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                std::getenv("LP_NUM_THREADS") != nullptr ? (std::string("LP_NUM_THREADS=") + std::getenv("LP_NUM_THREADS")).c_str() : "llvmpipe threads: default",
                gRounds);
#ifdef QX_HAVE_OPENCV
    std::printf("OpenCV %s, %d threads\n", CV_VERSION, cv::getNumThreads());
#endif
    printTable();
    printReuseTable();
    // The tables are printed first, so the results are still on the console when the JSON file
    // cannot be written.
    if (json != nullptr && !writeJson(json))
        return 1;
    return 0;
}

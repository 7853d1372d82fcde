#include "filters/GP_YUV420Out.h"

#include <algorithm>

#include "Core/GP_GL.h"
#include "Core/GP_Log.h"
#include "Core/GP_ShaderSource.h"

#define QX_LOG_TAG "GP_YUV420Out"
#define QX_LOG_SOURCE "filters/GP_YUV420Out"

namespace qx_gpgpu {

const char* GP_YUV420Out::vshaderSrcYUV420Out = GP_Filter::kQuadVertexSrc;

// Every fragment writes four samples of one plane row. Positions are highp
// throughout: mediump positions go wrong beyond 1024 texels. The bicubic
// kernel is Catmull-Rom (a = -0.5) with edge samples repeated, centre-aligned
// as the tools' CPU resize.
const char* GP_YUV420Out::fshaderSrcYUV420Out = R"(
precision highp float;
uniform highp sampler2D sourceTexture;
uniform highp sampler2D resultTexture;
uniform highp vec2 frameSize;
uniform highp vec2 sourceSize;
uniform highp vec2 resultSize;
uniform highp float chromaTexels;
uniform highp float dividerColumn;

highp float cubicWeight(highp float x)
{
    x = abs(x);
    if (x < 1.0)
        return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0)
        return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

// The source at position s, in texels with texel centres at integers.
highp vec4 sourceBicubic(highp vec2 s)
{
    highp vec2 base = floor(s);
    highp vec4 sum = vec4(0.0);
    for (int j = -1; j <= 2; ++j) {
        highp float y = clamp(base.y + float(j), 0.0, sourceSize.y - 1.0);
        highp float wy = cubicWeight(s.y - (base.y + float(j)));
        for (int i = -1; i <= 2; ++i) {
            highp float x = clamp(base.x + float(i), 0.0, sourceSize.x - 1.0);
            highp float w = wy * cubicWeight(s.x - (base.x + float(i)));
            sum += w * texture2D(sourceTexture, (vec2(x, y) + 0.5) / sourceSize);
        }
    }
    return sum;
}

highp vec4 resultAt(highp vec2 p)
{
    return texture2D(resultTexture, (p + 0.5) / resultSize);
}

#if PLANE == 0
highp float luma(highp float x, highp float y)
{
    if (x >= frameSize.x)
        return 0.0;
#if SPLIT
    if (x >= dividerColumn - 1.0 && x <= dividerColumn)
        return 235.0 / 255.0;
#endif
#if LUMA_FROM_SOURCE
    return sourceBicubic((vec2(x, y) + 0.5) * sourceSize / frameSize - 0.5).r;
#else
#if SPLIT
    if (x > dividerColumn)
        return sourceBicubic((vec2(x, y) + 0.5) * sourceSize / frameSize - 0.5).r;
#endif
    return resultAt(vec2(x, y)).r;
#endif
}
#else
// Component 1 (U) or 2 (V) of chroma sample (x, y).
highp float chroma(highp float x, highp float y, highp float component)
{
    highp vec2 chromaSize = floor(frameSize / 2.0);
    if (x >= chromaSize.x)
        return 0.0;
#if CHROMA_FROM == 0
    highp vec2 p = vec2(x, y) * 2.0;
    highp vec4 v = (resultAt(p) + resultAt(p + vec2(1.0, 0.0)) + resultAt(p + vec2(0.0, 1.0)) +
                    resultAt(p + vec2(1.0, 1.0))) * 0.25;
#elif CHROMA_FROM == 1
    // (what the bicubic gives where every sample falls on a texel centre)
    highp vec4 v = texture2D(sourceTexture, (vec2(x, y) + 0.5) / sourceSize);
#else
    highp vec4 v = sourceBicubic((vec2(x, y) + 0.5) * sourceSize / chromaSize - 0.5);
#endif
    return component < 1.5 ? v.g : v.b;
}
#endif

void main()
{
    highp vec2 texel = floor(gl_FragCoord.xy);
    highp vec4 samples;
#if PLANE == 0
    highp float x = texel.x * 4.0;
    samples = vec4(luma(x, texel.y), luma(x + 1.0, texel.y), luma(x + 2.0, texel.y), luma(x + 3.0, texel.y));
#else
    highp float y = texel.y - frameSize.y;
    highp float component = texel.x < chromaTexels ? 1.0 : 2.0;
    highp float x = (texel.x - (component - 1.0) * chromaTexels) * 4.0;
    if (component > 1.5 && texel.x >= 2.0 * chromaTexels)
        x = frameSize.x; // past both chroma rows: nothing
    samples = vec4(chroma(x, y, component), chroma(x + 1.0, y, component), chroma(x + 2.0, y, component),
                   chroma(x + 3.0, y, component));
#endif
    gl_FragColor = clamp(samples, 0.0, 1.0);
}
)";

GP_YUV420Layout GP_YUV420Layout::of(int width, int height)
{
    GP_YUV420Layout l;
    l.width = width;
    l.height = height;
    l.lumaTexels = (width + 3) / 4;
    l.chromaTexels = (width / 2 + 3) / 4;
    l.textureWidth = std::max(l.lumaTexels, 2 * l.chromaTexels);
    l.textureHeight = height + height / 2;
    return l;
}

GP_YUV420Out::GP_YUV420Out(void* context) : GP_Filter(context) {}

GP_YUV420Out::~GP_YUV420Out()
{
    // The variants own the programs; `shader` only points at the one in use.
    shader = nullptr;
    for (Program& p : luma)
        delete p.shader;
    for (Program& p : chroma)
        delete p.shader;
}

GP_YUV420Out::Program* GP_YUV420Out::program(int plane, int variant)
{
    Program& p = plane == 0 ? luma[variant] : chroma[variant];
    if (!p.tried) {
        p.tried = true;
        GP_ShaderSource text(fshaderSrcYUV420Out);
        text.define("PLANE", plane)
            .define("LUMA_FROM_SOURCE", plane == 0 ? variant / 2 : 0)
            .define("SPLIT", plane == 0 ? variant % 2 : 0)
            .define("CHROMA_FROM", plane == 0 ? 0 : variant);
        GP_Shader* built = new GP_Shader(context);
        if (built->buildFromSrc(vshaderSrcYUV420Out, text.text())) {
            p.shader = built;
            built->use();
            glUniform1i(built->getParam(Uniform, "sourceTexture"), 0);
            glUniform1i(built->getParam(Uniform, "resultTexture"), 1);
            p.position = built->getParam(Attribute, "position");
            p.coordinate = built->getParam(Attribute, "inputTextureCoordinate");
            p.frameSize = built->getParam(Uniform, "frameSize");
            p.sourceSize = built->getParam(Uniform, "sourceSize");
            p.resultSize = built->getParam(Uniform, "resultSize");
            p.chromaTexels = built->getParam(Uniform, "chromaTexels");
            p.divider = built->getParam(Uniform, "dividerColumn");
        } else {
            delete built;
            QX_LOGE("the %s plane program (variant %d) does not build", plane == 0 ? "luma" : "chroma", variant);
        }
    }
    return p.shader != nullptr ? &p : nullptr;
}

void GP_YUV420Out::updateParameter(GP_Texture*)
{
    outputWidth = layout.textureWidth;
    outputHeight = layout.textureHeight;
}

void GP_YUV420Out::specifyOutput(GP_Texture* target)
{
    const int internalFormat = gGLES2 ? GL_RGBA : GL_RGBA8;
    target->update(outputWidth, outputHeight, nullptr, internalFormat, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST,
                   GL_CLAMP_TO_EDGE, GP_singleCellLayout(4));
}

// Rows [firstRow, firstRow + rows) of the output, with p's program.
void GP_YUV420Out::drawRows(const Program& p, int firstRow, int rows)
{
    p.shader->use();
    glUniform2f(p.frameSize, static_cast<float>(pending.width), static_cast<float>(pending.height));
    glUniform2f(p.sourceSize, static_cast<float>(sourceWidth), static_cast<float>(sourceHeight));
    glUniform2f(p.resultSize, static_cast<float>(resultWidth), static_cast<float>(resultHeight));
    glUniform1f(p.chromaTexels, static_cast<float>(layout.chromaTexels));
    glUniform1f(p.divider, static_cast<float>(pending.dividerColumn));
    const float h = static_cast<float>(layout.textureHeight);
    const float bottom = -1.0f + 2.0f * static_cast<float>(firstRow) / h;
    const float top = -1.0f + 2.0f * static_cast<float>(firstRow + rows) / h;
    const float positions[12] = {-1.0f, bottom, 1.0f, bottom, -1.0f, top, -1.0f, top, 1.0f, bottom, 1.0f, top};
    drawArrays(GL_TRIANGLES, 6, p.position, positions, p.coordinate, positions);
}

void GP_YUV420Out::drawPass()
{
    drawRows(*lumaProgram, 0, layout.height);
    drawRows(*chromaProgram, layout.height, layout.height / 2);
}

bool GP_YUV420Out::update(GP_Texture* target, GP_Texture* source, GP_Texture* result, const GP_YUV420Frame& frame)
{
    if (target == nullptr || source == nullptr || result == nullptr) {
        QX_LOGE("needs an output, the unprocessed frame and the result");
        return false;
    }
    if (frame.width < 2 || frame.height < 2 || frame.width % 2 != 0 || frame.height % 2 != 0) {
        QX_LOGE("4:2:0 planes need an even size, not %dx%d", frame.width, frame.height);
        return false;
    }
    sourceWidth = source->getWidth();
    sourceHeight = source->getHeight();
    resultWidth = result->getWidth();
    resultHeight = result->getHeight();
    if (sourceWidth <= 0 || sourceHeight <= 0 || resultWidth <= 0 || resultHeight <= 0) {
        QX_LOGE("the unprocessed frame or the result is empty");
        return false;
    }
    pending = frame;
    // A result smaller than the planes (the unprocessed frame itself) is
    // enlarged like the unprocessed side; its chroma cannot be averaged.
    if (resultWidth < frame.width || resultHeight < frame.height) {
        pending.lumaFromSource = true;
        pending.chromaFromResult = false;
    }
    layout = GP_YUV420Layout::of(frame.width, frame.height);
    const bool split = pending.dividerColumn - 1 < frame.width;
    int chromaFrom = 2;
    if (pending.chromaFromResult)
        chromaFrom = 0;
    else if (sourceWidth == frame.width / 2 && sourceHeight == frame.height / 2)
        chromaFrom = 1;
    lumaProgram = program(0, (pending.lumaFromSource ? 2 : 0) + (split ? 1 : 0));
    chromaProgram = program(1, chromaFrom);
    if (lumaProgram == nullptr || chromaProgram == nullptr)
        return false;
    shader = lumaProgram->shader;
    const PassTexture textures[] = {{0, source->getTexture(), true}, {1, result->getTexture(), true}};
    runPass(target, result, textures, 2);
    return true;
}

} // namespace qx_gpgpu

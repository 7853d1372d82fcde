#include "layers/GP_CompiledWeights.h"

#include <cmath>
#include <cstdio>

#include <memory>
#include <vector>

#include "Core/GP_Shader.h"
#include "Core/GP_SmartLayout.h"
#include "layers/GP_NetModel.h"

namespace qx_gpgpu {

namespace {

const char* kHeader = R"(precision highp float;
uniform highp sampler2D inputImageTexture;
uniform highp vec2 inputTexelStep;
uniform highp vec2 inputSliceSize;
uniform highp vec2 outputSliceSize;
)";

const char* kComponents[4] = {"x", "y", "z", "w"};
const char* kSwizzles[4] = {"x", "xy", "xyz", "xyzw"};
const char* kVectors[4] = {"", "vec2", "vec3", "vec4"};

std::string vectorOf(const float* values, int count)
{
    if (count == 1)
        return GP_floatLiteral(values[0]);
    std::string text = std::string(kVectors[count - 1]) + "(";
    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "" : ", ") + GP_floatLiteral(values[i]);
    return text + ")";
}

std::string number(int value)
{
    return std::to_string(value) + ".0";
}

struct SharedProgram {
    void* context;
    std::string vertex;
    std::string fragment;
    std::unique_ptr<GP_Shader> shader;
    int users;
    const void* owner;
};

std::vector<std::unique_ptr<SharedProgram>>& sharedPrograms()
{
    static std::vector<std::unique_ptr<SharedProgram>> programs;
    return programs;
}

SharedProgram* findShared(const GP_Shader* shader)
{
    for (const auto& p : sharedPrograms())
        if (p->shader.get() == shader)
            return p.get();
    return nullptr;
}

} // namespace

GP_Shader* GP_shareProgram(void* context, const char* vertexSource, const std::string& fragmentSource)
{
    for (const auto& p : sharedPrograms())
        if (p->context == context && p->fragment == fragmentSource && p->vertex == vertexSource) {
            ++p->users;
            return p->shader.get();
        }
    std::unique_ptr<GP_Shader> shader(new GP_Shader(context));
    if (!shader->buildFromSrc(vertexSource, fragmentSource))
        return nullptr;
    GP_Shader* built = shader.get();
    sharedPrograms().push_back(std::unique_ptr<SharedProgram>(
        new SharedProgram{context, vertexSource, fragmentSource, std::move(shader), 1, nullptr}));
    return built;
}

void GP_unshareProgram(GP_Shader* shader)
{
    auto& programs = sharedPrograms();
    for (size_t i = 0; i < programs.size(); ++i)
        if (programs[i]->shader.get() == shader) {
            if (--programs[i]->users == 0)
                programs.erase(programs.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

bool GP_claimProgramUniforms(GP_Shader* shader, const void* owner)
{
    SharedProgram* p = findShared(shader);
    if (p == nullptr || p->owner == owner)
        return false;
    p->owner = owner;
    return true;
}

int GP_programUsers(const GP_Shader* shader)
{
    const SharedProgram* p = findShared(shader);
    return p != nullptr ? p->users : 0;
}

std::string GP_floatLiteral(float value)
{
    // Nine significant digits read back as the same float; GLSL wants a point
    // or an exponent in every float literal.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string literal = text;
    if (literal.find_first_of(".e") == std::string::npos)
        literal += ".0";
    return literal;
}

namespace {

// Output slices [first, first + count) of `layer`: into gl_FragColor (GLSL ES
// 1.00, count 1) or, with `targets`, each into its own render target (GLSL ES
// 3.00), every tap fetched once for all of them. With `separate` (targets
// only) input slice i is texture "inputSlice<i>" instead of a grid cell.
std::string convolutionSource(const GP_NetLayer& layer, int first, int count, bool targets, bool separate)
{
    const int in = layer.inputChannels;
    const int out = layer.outputChannels;
    const int kw = layer.kernelWidth;
    const int kh = layer.kernelHeight;
    if (in < 1 || out < 1 || kw < 1 || kh < 1 || layer.weights == nullptr || layer.bias == nullptr)
        return std::string();
    const long long weightCount = static_cast<long long>(in) * out * kw * kh;
    if (layer.weightBytes / 4 < weightCount || layer.biasBytes / 4 < out)
        return std::string();
    // A constant cannot spell infinity or NaN: such layers keep the weight textures.
    for (long long i = 0; i < weightCount; ++i)
        if (!std::isfinite(layer.weights[i]))
            return std::string();
    for (int o = 0; o < out; ++o)
        if (!std::isfinite(layer.bias[o]))
            return std::string();

    const int inSlices = GP_sliceCount(in);
    const int outSlices = GP_sliceCount(out);
    if (first < 0 || count < 1 || first + count > outSlices || (!targets && count != 1) || (separate && !targets))
        return std::string();
    const int taps = kw * kh;
    std::string src = targets ? std::string("#version 300 es\n") + kHeader : std::string(kHeader);
    if (separate) {
        const std::string grid = "uniform highp sampler2D inputImageTexture;\n";
        src.erase(src.find(grid), grid.size());
        for (int i = 0; i < inSlices; ++i)
            src += "uniform highp sampler2D inputSlice" + std::to_string(i) + ";\n";
    } else if (inSlices > 1) {
        src += "uniform highp float inputColumns;\n";
    }
    if (targets)
        for (int k = 0; k < count; ++k)
            src += "layout(location = " + std::to_string(k) + ") out highp vec4 slice" + std::to_string(k) + ";\n";
    const char* fetch = targets ? "texture" : "texture2D";

    src += "\nvoid main()\n{\n"
           "    highp vec2 fragCoord = gl_FragCoord.xy;\n"
           "    highp vec2 cell = floor(fragCoord / outputSliceSize);\n"
           "    highp vec2 s = fragCoord - cell * outputSliceSize;\n"
           "    highp vec2 lo = vec2(0.5);\n"
           "    highp vec2 hi = inputSliceSize - 0.5;\n";
    // Tap positions (texel centres, border repeated) and input cell origins,
    // both normalised, shared by every output slice.
    for (int t = 0; t < taps; ++t) {
        const int dx = t % kw - kw / 2;
        const int dy = t / kw - kh / 2;
        src += "    highp vec2 t" + std::to_string(t) + " = clamp(s + vec2(" + number(dx) + ", " + number(dy) +
               "), lo, hi) * inputTexelStep;\n";
    }
    for (int i = 1; i < inSlices && !separate; ++i)
        src += "    highp vec2 o" + std::to_string(i) + " = vec2(mod(" + number(i) + ", inputColumns), floor(" +
               number(i) + " / inputColumns)) * inputSliceSize * inputTexelStep;\n";
    for (int k = 0; k < count; ++k)
        src += "    highp vec4 r" + std::to_string(k) + " = vec4(0.0);\n";

    float column[4];
    src += "    highp vec4 x;\n";
    for (int t = 0; t < taps; ++t) {
        for (int i = 0; i < inSlices; ++i) {
            const int k = in - 4 * i < 4 ? in - 4 * i : 4; // input channels in this slice
            if (separate)
                src += std::string("    x = ") + fetch + "(inputSlice" + std::to_string(i) + ", t" + std::to_string(t) + ");\n";
            else
                src += std::string("    x = ") + fetch + "(inputImageTexture, t" + std::to_string(t) +
                       (i > 0 ? " + o" + std::to_string(i) : std::string()) + ");\n";
            // weights[((oc * kh + ky) * kw + kx) * in + ic], tap t = ky * kw + kx
            auto weight = [&](int oc, int ic) { return layer.weights[(static_cast<long long>(oc) * taps + t) * in + ic]; };
            for (int q = 0; q < count; ++q) {
                const int o = first + q;
                const int m = out - 4 * o < 4 ? out - 4 * o : 4; // output channels in this slice
                const std::string result = "r" + std::to_string(q);
                const std::string target = m == 4 ? result : result + "." + kSwizzles[m - 1];
                if (k == 4 && m == 4) {
                    // mat4 columns are input channels, rows output channels.
                    std::string text = "    " + result + " += mat4(";
                    for (int c = 0; c < 4; ++c)
                        for (int j = 0; j < 4; ++j)
                            text += (c == 0 && j == 0 ? "" : ", ") + GP_floatLiteral(weight(4 * o + j, 4 * i + c));
                    src += text + ") * x;\n";
                    continue;
                }
                for (int c = 0; c < k; ++c) {
                    for (int j = 0; j < m; ++j)
                        column[j] = weight(4 * o + j, 4 * i + c);
                    src += "    " + target + " += x." + kComponents[c] + " * " + vectorOf(column, m) + ";\n";
                }
            }
        }
    }
    for (int q = 0; q < count; ++q) {
        const int o = first + q;
        const int m = out - 4 * o < 4 ? out - 4 * o : 4;
        const std::string result = "r" + std::to_string(q);
        const std::string target = m == 4 ? result : result + "." + kSwizzles[m - 1];
        const std::string bias = vectorOf(layer.bias + 4 * o, m);
        if (layer.mode == 0)
            src += "    " + target + " += " + bias + ";\n";
        else
            src += "    " + target + " = max(" + target + " + " + bias + ", " +
                   (m == 1 ? std::string("0.0") : std::string(kVectors[m - 1]) + "(0.0)") + ");\n";
        src += targets ? "    slice" + std::to_string(q) + " = " + result + ";\n" : "    gl_FragColor = " + result + ";\n";
    }
    return src + "}\n";
}

} // namespace

std::string GP_compiledConvolutionSource(const GP_NetLayer& layer, int outputSlice)
{
    return convolutionSource(layer, outputSlice, 1, false, false);
}

std::string GP_compiledConvolutionTargetsSource(const GP_NetLayer& layer, int firstSlice, int count)
{
    return convolutionSource(layer, firstSlice, count, true, false);
}

std::string GP_compiledConvolutionSlicesSource(const GP_NetLayer& layer, int firstSlice, int count)
{
    return convolutionSource(layer, firstSlice, count, true, true);
}

} // namespace qx_gpgpu

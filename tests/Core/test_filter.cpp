#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <vector>

#include "Core/GP_Filter.h"
#include "support/GLTestEnv.h"
#include "support/LogCapture.h"

using qx_gpgpu::GP_Filter;
using qx_gpgpu::GP_GPUFacts;
using qx_gpgpu::GP_SmartLayout;
using qx_gpgpu::GP_TensorFormat;
using qx_gpgpu::GP_Texture;

struct GPUCase {
    const char* renderer;
    const char* version;
    bool gles2;
    int bias;
};

class FilterGPUFacts : public ::testing::TestWithParam<GPUCase> {};

TEST_P(FilterGPUFacts, FollowTheRendererAndVersionStrings)
{
    const GPUCase c = GetParam();
    const GP_GPUFacts facts = GP_Filter::classifyGPU(c.renderer, c.version);
    EXPECT_EQ(facts.gles2, c.gles2);
    EXPECT_EQ(facts.bias, c.bias);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, FilterGPUFacts,
    ::testing::Values(GPUCase{"Apple A10 GPU", "OpenGL ES 3.0 Metal - 66.6", false, 0},
                      GPUCase{"Apple A9 GPU", "OpenGL ES 2.0 Metal - 58", true, 0},
                      GPUCase{"Apple A10 GPU", "OpenGL ES 3.0 APPLE-17.0", false, 1},
                      GPUCase{"Apple A11 GPU", "OpenGL ES 3.0 Metal - 66.6", false, 1},
                      GPUCase{"Intel HD", "OpenGL ES 3.1 INTEL-12.10", false, 0},
                      GPUCase{"Adreno (TM) 640", "OpenGL ES 3.2 V@415.0", false, 1},
                      GPUCase{"Mali-400 MP", "OpenGL ES 2.0", true, 1},
                      GPUCase{"llvmpipe", "OpenGL ES 3.2 Mesa 22.3.6", false, 1},
                      GPUCase{nullptr, nullptr, false, 1}));

namespace {

// Copies its input: the smallest pass that exercises the shared protocol.
class CopyPass : public GP_Filter {
public:
    explicit CopyPass(void* context) : GP_Filter(context)
    {
        loadShader();
        setup();
    }
    void loadShader() override
    {
        buildProgram(vshaderSrc, "varying highp vec2 textureCoordinate;\n"
                                 "uniform sampler2D inputImageTexture;\n"
                                 "void main() { gl_FragColor = texture2D(inputImageTexture, textureCoordinate); }\n");
    }
    void setup() override
    {
        shader->use();
        glUniform1i(inputTextureLocation, 1);
        enableAttributes();
    }
    void updateParameter(GP_Texture* input) override
    {
        ++parameterUpdates;
        outputWidth = input->getWidth();
        outputHeight = input->getHeight();
    }
    void update(GP_Texture* target, GP_Texture* input, GP_Texture*) override
    {
        const PassTexture textures[] = {{1, input->getTexture(), true}};
        runPass(target, input, textures, 1);
    }
    int parameterUpdates = 0;
};

} // namespace

TEST(Filter, BaseDefaults)
{
    CopyPass pass(qxtest::glContext());
    int w = 0, h = 0;
    pass.GP_Filter::willResize(640, 360, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    EXPECT_EQ(pass.GP_Filter::createSmartLayout(10, 10, 6), (GP_SmartLayout{1, 1, 2, 6}));
    EXPECT_EQ(pass.getInputChannels(), 1);
    EXPECT_EQ(pass.getOutput(), nullptr);
    EXPECT_FALSE(pass.getIsLast());
}

TEST(Filter, APassDrawsItsInputIntoItsOutput)
{
    CopyPass pass(qxtest::glContext());
    std::vector<unsigned char> pixels(7 * 5 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 13);
    GP_Texture* input = new GP_Texture(qxtest::glContext(), false);
    input->update(pixels.data(), 7, 5, 7, 4, false);
    GP_Texture* output = new GP_Texture(qxtest::glContext(), false);
    pass.update(output, input, nullptr);
    std::vector<unsigned char> read(pixels.size());
    EXPECT_EQ(output->readPixelBuffer(read.data()), static_cast<int>(read.size()));
    EXPECT_EQ(read, pixels);
    EXPECT_EQ(output->refCount(), 1);
    EXPECT_EQ(input->refCount(), 1);
    input->release();
    output->release();
}

TEST(Filter, GPUFactsAreProbedOnce)
{
    CopyPass first(qxtest::glContext());
    EXPECT_TRUE(GP_Filter::gInitialized);
    EXPECT_GT(GP_Filter::gMaxTextureSize, 0);
    qxtest::LogCapture log;
    CopyPass second(qxtest::glContext());
    EXPECT_EQ(log.count("", "GP_Filter"), 0);
}

TEST(Filter, FloatProbeLeavesNothingBehind)
{
    GLuint before = 0, after = 0, fbBefore = 0, fbAfter = 0;
    glGenTextures(1, &before);
    glGenFramebuffers(1, &fbBefore);
    EXPECT_TRUE(GP_Filter::isSupportFloatFBO());
    EXPECT_TRUE(GP_Filter::isSupportFloatFBO());
    glGenTextures(1, &after);
    glGenFramebuffers(1, &fbAfter);
    for (GLuint name = before + 1; name < after; ++name)
        EXPECT_FALSE(glIsTexture(name)) << name;
    for (GLuint name = fbBefore + 1; name < fbAfter; ++name)
        EXPECT_FALSE(glIsFramebuffer(name)) << name;
    glDeleteTextures(1, &before);
    glDeleteTextures(1, &after);
    glDeleteFramebuffers(1, &fbBefore);
    glDeleteFramebuffers(1, &fbAfter);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(Filter, WaitUntilComplete)
{
    GP_Filter::waitUntilComplete(false);
    GP_Filter::waitUntilComplete(true);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(Filter, TensorFormatsFollowChannelsAndLastLayer)
{
    GP_Filter::setupEnv();
    QX_SKIP_UNLESS(!GP_Filter::gGLES2, "OpenGL ES 3 formats; FilterGLES2 covers OpenGL ES 2");
    EXPECT_EQ(GP_Filter::tensorFormat(1, false).internalFormat, GL_R16F);
    EXPECT_EQ(GP_Filter::tensorFormat(2, true).internalFormat, GL_RG8);
    EXPECT_EQ(GP_Filter::tensorFormat(3, false).format, unsigned(GL_RGB));
    EXPECT_EQ(GP_Filter::tensorFormat(13, false).internalFormat, GL_RGBA16F);
    EXPECT_EQ(GP_Filter::tensorFormat(13, false).type, unsigned(GL_HALF_FLOAT));
    EXPECT_EQ(GP_Filter::tensorFormat(4, true).type, unsigned(GL_UNSIGNED_BYTE));
}

// Run by the "unit_gles2" CTest entry, whose context reports OpenGL ES 2.0.
// OpenGL ES 2 renders into no luminance format, so every tensor is RGBA, and
// the probe asks for the RGBA half floats the intermediate tensors use.
TEST(FilterGLES2, EveryTensorIsRGBAAndTheProbeTestsRGBAHalfFloats)
{
    CopyPass pass(qxtest::glContext());
    QX_SKIP_UNLESS(GP_Filter::gGLES2, "needs an OpenGL ES 2.0 context (MESA_GLES_VERSION_OVERRIDE=2.0)");
    for (int channels : {1, 2, 3, 4, 13})
        for (bool last : {false, true}) {
            const GP_TensorFormat f = GP_Filter::tensorFormat(channels, last);
            EXPECT_EQ(f.internalFormat, GL_RGBA) << channels;
            EXPECT_EQ(f.format, unsigned(GL_RGBA)) << channels;
            EXPECT_EQ(f.type, last ? unsigned(GL_UNSIGNED_BYTE) : unsigned(GL_HALF_FLOAT_OES)) << channels;
        }
    // Mesa renders into RGBA half floats (and into no luminance format).
    qxtest::LogCapture log;
    EXPECT_TRUE(GP_Filter::isSupportFloatFBO());
    EXPECT_FALSE(log.contains("could not create texture frame buffer"));
}

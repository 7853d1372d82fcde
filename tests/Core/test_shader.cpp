#include <gtest/gtest.h>

#include <string>

#include "Core/GP_Filter.h"
#include "Core/GP_Shader.h"
#include "support/GLTestEnv.h"
#include "support/LogCapture.h"

using qx_gpgpu::GP_Shader;

namespace {
const char* kVertex = "attribute vec4 position;\nvoid main() { gl_Position = position; }\n";
const char* kFragment = "uniform mediump vec4 tint;\nvoid main() { gl_FragColor = tint; }\n";
} // namespace

TEST(Shader, BuildsAndFindsItsLocations)
{
    GP_Shader shader(qxtest::glContext());
    ASSERT_TRUE(shader.buildFromSrc(kVertex, kFragment));
    EXPECT_NE(shader.getProgram(), 0u);
    qxtest::LogCapture log;
    EXPECT_GE(shader.getParam(qx_gpgpu::Attribute, "position"), 0);
    EXPECT_GE(shader.getParam(qx_gpgpu::Uniform, "tint"), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(shader.getParam(qx_gpgpu::Attribute, "positon"), -1);
    EXPECT_TRUE(log.contains("could not get parameter id for param positon {At Core/GP_Shader, getParam,"));
    EXPECT_EQ(log.lines().back().priority, 4);
    EXPECT_EQ(shader.getParam(static_cast<qx_gpgpu::ShaderParamType>(2), "position"), -1);
    EXPECT_EQ(log.count("could not get parameter id for param position"), 1);
}

TEST(Shader, CompileFailureReportsLogAndSource)
{
    GP_Shader shader(qxtest::glContext());
    const std::string broken = "void main() { gl_FragColor = vec4(1.0) +; }\n";
    qxtest::LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shader.buildFromSrc(kVertex, broken));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(shader.getProgram(), 0u);
    EXPECT_TRUE(log.contains("could not compile shader program. error log: {At Core/GP_Shader, compile,", "GP_Shader"));
    EXPECT_TRUE(log.contains("could not compile shader program. shader source: {At Core/GP_Shader, compile,"));
    EXPECT_NE(err.find(broken), std::string::npos);
    EXPECT_NE(err.find("error"), std::string::npos);
}

TEST(Shader, LinkFailureReportsTheProgramLog)
{
    GP_Shader shader(qxtest::glContext());
    // The fragment stage reads a varying the vertex stage never writes.
    const char* fragment = "varying mediump vec4 missing;\nvoid main() { gl_FragColor = missing; }\n";
    qxtest::LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shader.buildFromSrc(kVertex, fragment));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(shader.getProgram(), 0u);
    EXPECT_TRUE(log.contains("could not link shader program. error log: {At Core/GP_Shader, create,"));
}

struct ReplaceCase {
    const char* text;
    const char* placeholder;
    const char* replacement;
    int count;
    const char* expected;
};

class ShaderReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ShaderReplace, ReplacesWithoutRescanningInsertedText)
{
    const ReplaceCase c = GetParam();
    std::string viaShader = c.text;
    GP_Shader::CSreplace(viaShader, c.placeholder, c.replacement, c.count);
    EXPECT_EQ(viaShader, c.expected);
    std::string viaFilter = c.text;
    qx_gpgpu::GP_Filter::CSreplace(viaFilter, c.placeholder, c.replacement, c.count);
    EXPECT_EQ(viaFilter, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShaderReplace,
                         ::testing::Values(ReplaceCase{"A-A", "A", "AA", -1, "AA-AA"},
                                           ReplaceCase{"A-A", "A", "AA", 1, "AA-A"},
                                           ReplaceCase{"A-A", "A", "AA", 0, "AA-AA"},
                                           ReplaceCase{"A-A-A", "A", "", 2, "--A"},
                                           ReplaceCase{"RUN(RUN)", "RUN", "r", -1, "r(r)"},
                                           ReplaceCase{"abc", "x", "y", -1, "abc"},
                                           ReplaceCase{"abc", "", "y", -1, "abc"}));

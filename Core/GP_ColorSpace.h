// The engine's colour science in one place: the YCbCr matrices and ranges that
// the colour passes, the video pipeline and the renderers use. Matrices are 3 x 3
// in column order (as GL's uniformMatrix3fv takes them, not transposed); the
// bias is what is subtracted from (Y, Cb, Cr) before an inverse matrix, or
// added after a forward one.
#pragma once
#include <string>

namespace qx_gpgpu {

struct GP_ColorMatrix {
    float m[9];
    float bias[3];
};

namespace GP_ColorSpace {

// Studio range: Y in 16..235 (offset 0.0625 = 16/256 as the passes write it,
// 16/255 where the renderers subtract it), chroma centred on 0.5.
constexpr float kStudioLumaOffset = 0.0625f;
constexpr float kRenderLumaOffset = 16.0f / 255.0f;
constexpr float kChromaOffset = 0.5f;

// RGB -> YCbCr, BT.601 studio range.
constexpr GP_ColorMatrix kBT601StudioForward = {
    {0.257f, -0.148f, 0.439f, 0.504f, -0.291f, -0.368f, 0.098f, 0.439f, -0.071f},
    {kStudioLumaOffset, kChromaOffset, kChromaOffset}};
// YCbCr -> RGB, BT.601 studio range.
constexpr GP_ColorMatrix kBT601StudioInverse = {
    {1.164f, 1.164f, 1.164f, 0.0f, -0.392f, 2.017f, 1.596f, -0.813f, 0.0f},
    {kStudioLumaOffset, kChromaOffset, kChromaOffset}};
// YUV -> RGB, BT.601 studio range with the five-digit coefficients of the
// video plane converters (GP_YUV2RGB and its split view).
constexpr GP_ColorMatrix kBT601StudioInversePlanes = {
    {1.1643f, 1.1643f, 1.1643f, 0.0f, -0.39173f, 2.017f, 1.5958f, -0.8129f, 0.0f},
    {kStudioLumaOffset, kChromaOffset, kChromaOffset}};
// RGB -> YCbCr, BT.709 studio range.
constexpr GP_ColorMatrix kBT709StudioForward = {
    {0.183f, -0.101f, 0.439f, 0.614f, -0.339f, -0.399f, 0.062f, 0.439f, -0.040f},
    {kStudioLumaOffset, kChromaOffset, kChromaOffset}};
// YCbCr -> RGB, BT.709 studio range: the renderers' default.
constexpr GP_ColorMatrix kBT709StudioInverse = {
    {1.164f, 1.164f, 1.164f, 0.0f, -0.213f, 2.112f, 1.793f, -0.533f, 0.0f},
    {kRenderLumaOffset, kChromaOffset, kChromaOffset}};
// Full range (Y in 0..255): the JPEG-style BT.601 and the BT.709 inverses.
constexpr GP_ColorMatrix kBT601FullInverse = {
    {1.0f, 1.0f, 1.0f, 0.0f, -0.344136f, 1.772f, 1.402f, -0.714136f, 0.0f},
    {0.0f, kChromaOffset, kChromaOffset}};
constexpr GP_ColorMatrix kBT709FullInverse = {
    {1.0f, 1.0f, 1.0f, 0.0f, -0.187324f, 1.8556f, 1.5748f, -0.468124f, 0.0f},
    {0.0f, kChromaOffset, kChromaOffset}};

// The same arithmetic on the CPU, for tools and for checking the passes:
// forward: yuv = m * rgb + bias; inverse: rgb = m * (yuv - bias). No clamping.
void toYCbCr(const GP_ColorMatrix& forward, const float rgb[3], float yuv[3]);
void toRGB(const GP_ColorMatrix& inverse, const float yuv[3], float rgb[3]);

// GLSL text of a matrix ("mat3(a, b, ...)"), for shader placeholders.
std::string glslMat3(const float m[9]);
// GLSL text of a vec3 ("vec3(a, b, c)").
std::string glslVec3(const float v[3]);

} // namespace GP_ColorSpace
} // namespace qx_gpgpu

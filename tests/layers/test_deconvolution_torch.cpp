// The transposed convolution passes and their CPU references against PyTorch
// outputs stored by tests/fixtures/deconv/make_fixtures.py. Each fixture carries
// a mask of the output pixels where the pass and ConvTranspose2d (or Conv2d)
// mean the same thing; the passes that repeat the edge input are compared only
// where no input beyond the edge is reached.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "layers/GP_ConvolutionN.h"
#include "layers/GP_Deconvolution2x.h"
#include "layers/GP_Deconvolution3x.h"
#include "layers/GP_DeconvolutionEx.h"
#include "layers/TransposedTestSupport.h"
#include "support/GLTestEnv.h"
#include "support/TensorIO.h"
#include "support/reference/DeconvolutionRef.h"

using qx_gpgpu::GP_NetLayer;
using qxtest::Tensor;

namespace {

const std::string kFixtureDir = std::string(QX_SOURCE_DIR) + "/tests/fixtures/deconv/";

struct TorchCase {
    std::string name;
    std::string pass;
    std::unique_ptr<GP_NetLayer> layer;
    Tensor input;
    Tensor expected;
    std::vector<float> mask; // outHeight x outWidth
    int maskedOut = 0;
};

Tensor section(const std::vector<float>& all, int offset, int c, int h, int w)
{
    Tensor t(c, h, w);
    std::copy(all.begin() + offset, all.begin() + offset + static_cast<long>(t.data.size()), t.data.begin());
    return t;
}

// Empty when the fixtures are missing or malformed; the test then fails.
std::vector<TorchCase> loadCases()
{
    std::vector<TorchCase> cases;
    std::ifstream index(kFixtureDir + "cases.json");
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!index || !Json::parseFromStream(builder, index, &root, &errors))
        return cases;
    for (const Json::Value& c : root["cases"]) {
        std::ifstream blob(kFixtureDir + c["file"].asString(), std::ios::binary);
        std::vector<float> all(c["floats"].asUInt());
        if (!blob.read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(all.size() * 4)))
            return {};
        TorchCase tc;
        tc.name = c["name"].asString();
        tc.pass = c["pass"].asString();
        tc.layer.reset(new GP_NetLayer);
        GP_NetLayer& L = *tc.layer;
        L.isLast = false;
        L.kind = c["kind"].asInt();
        L.inputChannels = c["in"].asInt();
        L.outputChannels = c["out"].asInt();
        L.kernelWidth = L.kernelHeight = c["kernel"].asInt();
        L.stride = c["stride"].asInt();
        L.padding = c["padding"].asInt();
        L.mode = c["mode"].asInt();
        const int weightCount = c["biasOffset"].asInt() - c["weightOffset"].asInt();
        L.weights = new float[weightCount];
        std::memcpy(L.weights, all.data() + c["weightOffset"].asInt(), sizeof(float) * weightCount);
        L.bias = new float[L.outputChannels];
        std::memcpy(L.bias, all.data() + c["biasOffset"].asInt(), sizeof(float) * L.outputChannels);
        L.weightBytes = weightCount * 4;
        L.biasBytes = L.outputChannels * 4;
        const int w = c["width"].asInt(), h = c["height"].asInt();
        const int ow = c["outWidth"].asInt(), oh = c["outHeight"].asInt();
        tc.input = section(all, c["inputOffset"].asInt(), L.inputChannels, h, w);
        tc.expected = section(all, c["outputOffset"].asInt(), L.outputChannels, oh, ow);
        tc.mask.assign(all.begin() + c["maskOffset"].asInt(), all.begin() + c["maskOffset"].asInt() + ow * oh);
        tc.maskedOut = c["maskedOut"].asInt();
        cases.push_back(std::move(tc));
    }
    return cases;
}

Tensor referenceOf(const std::string& pass, const Tensor& input, const GP_NetLayer& layer)
{
    namespace ref = qxtest::ref;
    if (pass == "ConvolutionN")
        return ref::convolutionN(input, layer);
    if (pass == "Deconvolution2x")
        return ref::deconvolution2x(input, layer);
    if (pass == "Deconvolution3x")
        return ref::deconvolution3x(input, layer);
    return ref::deconvolutionEx(input, layer);
}

Tensor referenceOf(const TorchCase& c) { return referenceOf(c.pass, c.input, *c.layer); }

std::unique_ptr<qx_gpgpu::GP_Filter> passFor(const TorchCase& c)
{
    void* context = qxtest::glContext();
    if (c.pass == "ConvolutionN")
        return std::unique_ptr<qx_gpgpu::GP_Filter>(new qx_gpgpu::GP_ConvolutionN(context, c.layer.get()));
    if (c.pass == "Deconvolution2x")
        return std::unique_ptr<qx_gpgpu::GP_Filter>(new qx_gpgpu::GP_Deconvolution2x(context, c.layer.get()));
    if (c.pass == "Deconvolution3x")
        return std::unique_ptr<qx_gpgpu::GP_Filter>(new qx_gpgpu::GP_Deconvolution3x(context, c.layer.get()));
    return std::unique_ptr<qx_gpgpu::GP_Filter>(new qx_gpgpu::GP_DeconvolutionEx(context, c.layer.get()));
}

// Largest difference over the pixels the mask keeps; +inf on a size mismatch.
float maskedMaxDiff(const Tensor& a, const Tensor& b, const std::vector<float>& mask)
{
    if (a.channels != b.channels || a.width != b.width || a.height != b.height)
        return INFINITY;
    float worst = 0.0f;
    for (int c = 0; c < a.channels; ++c)
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                if (mask[static_cast<size_t>(y) * a.width + x] > 0.5f)
                    worst = std::max(worst, std::fabs(a.at(c, y, x) - b.at(c, y, x)));
    return worst;
}

} // namespace

TEST(DeconvolutionTorch, ReferencesMatchPyTorchWhereTheSemanticsCoincide)
{
    const std::vector<TorchCase> cases = loadCases();
    ASSERT_EQ(cases.size(), 14u) << "fixtures missing in " << kFixtureDir;
    for (const TorchCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(maskedMaxDiff(referenceOf(c), c.expected, c.mask), 1e-4f);
    }
}

TEST(DeconvolutionTorch, EdgeRepeatingPassesDifferFromPyTorchOnlyOutsideTheMask)
{
    // The masks are not vacuous: where a pass repeats the edge input, its
    // reference really departs from ConvTranspose2d's zero padding.
    int checked = 0;
    for (const TorchCase& c : loadCases()) {
        if (c.maskedOut == 0)
            continue;
        SCOPED_TRACE(c.name);
        std::vector<float> inverse(c.mask.size());
        for (size_t i = 0; i < inverse.size(); ++i)
            inverse[i] = 1.0f - c.mask[i];
        EXPECT_GT(maskedMaxDiff(referenceOf(c), c.expected, inverse), 1e-2f);
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

TEST(DeconvolutionTorch, PassesMatchPyTorchWhereTheSemanticsCoincide)
{
    const std::vector<TorchCase> cases = loadCases();
    ASSERT_EQ(cases.size(), 14u) << "fixtures missing in " << kFixtureDir;
    for (const TorchCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<qx_gpgpu::GP_Filter> pass = passFor(c);
        const qx_gpgpu::GP_SmartLayout grid =
            qx_gpgpu::GP_nearSquareLayout(c.input.width, c.input.height, c.input.channels);
        const Tensor got = qxtest::runPass(*pass, c.input, grid, c.layer->outputChannels).output;
        ASSERT_EQ(got.width, c.expected.width);
        ASSERT_EQ(got.height, c.expected.height);
        // Half-float tolerance from the sum of |terms| of each output.
        const qxtest::ref::MagnitudeLayer absolute(*c.layer);
        const Tensor magnitude = referenceOf(c.pass, qxtest::ref::magnitude(c.input), absolute.layer);
        int compared = 0;
        int off = 0;
        for (int ch = 0; ch < got.channels; ++ch)
            for (int y = 0; y < got.height; ++y)
                for (int x = 0; x < got.width; ++x) {
                    if (c.mask[static_cast<size_t>(y) * got.width + x] < 0.5f)
                        continue;
                    ++compared;
                    const float tolerance = 1e-3f * magnitude.at(ch, y, x) + 2e-3f;
                    off += !(std::fabs(got.at(ch, y, x) - c.expected.at(ch, y, x)) <= tolerance);
                }
        EXPECT_EQ(off, 0) << "of " << compared << " compared values";
        EXPECT_GT(compared, 0);
    }
}

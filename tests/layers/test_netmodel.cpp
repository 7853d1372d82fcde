#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "layers/GP_NetModel.h"
#include "support/LogCapture.h"
#include "support/ModelWriter.h"

using qx_gpgpu::GP_NetLayer;
using qx_gpgpu::GP_NetModel;
using qxtest::LayerDesc;

namespace {

using Bytes = std::vector<unsigned char>;

// Loads `bytes` through a scratch file; the model is left as init left it.
bool loadBytes(const Bytes& bytes, GP_NetModel* model)
{
    const std::string path = qxtest::tempPath("netmodel.bin");
    if (!qxtest::writeBytes(path, bytes))
        return false;
    const bool ok = model->init(path.c_str());
    std::remove(path.c_str());
    return ok;
}

void setWord(Bytes& bytes, size_t offset, uint32_t w)
{
    for (int b = 0; b < 4; ++b)
        bytes[offset + b] = static_cast<unsigned char>(w >> (8 * b));
}

uint32_t floatWord(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

size_t recordWord(int record, int word) { return 8 + 60 * size_t(record) + 4 * size_t(word); }

LayerDesc plain(int kind, int in, int out, int k = 1)
{
    LayerDesc l;
    l.kind = kind;
    l.inputChannels = in;
    l.outputChannels = out;
    l.kernel = k;
    return l;
}

std::vector<float> blob(const float* data, int bytes) { return std::vector<float>(data, data + bytes / 4); }

// One record of every kind, with the bias-less and zero-sized cases in between
// so that each layer's blobs must start exactly where the previous one's end.
std::vector<LayerDesc> everyKind()
{
    std::vector<LayerDesc> layers;
    layers.push_back(qxtest::randomConv(0, 3, 8, 3, 1, 1, 1));
    LayerDesc noBias = qxtest::randomConv(5, 8, 4, 1, 0, 0, 2);
    noBias.params[0] = 1.0f;
    noBias.bias.clear();
    layers.push_back(noBias);
    layers.push_back(plain(7, 4, 1, 1));
    LayerDesc sum = plain(8, 4, 4);
    sum.params[0] = -1.0f;
    layers.push_back(sum);
    LayerDesc pool = plain(2, 4, 4);
    pool.stride = 2;
    pool.params[0] = 2.0f;
    layers.push_back(pool);
    LayerDesc power = plain(10, 4, 4);
    power.params[0] = 2.0f;
    power.params[1] = 0.5f;
    power.params[2] = 0.25f;
    layers.push_back(power);
    layers.push_back(qxtest::randomConv(4, 4, 4, 3, 1, 0, 3));
    layers.push_back(plain(9, 4, 4));
    layers.push_back(plain(11, 4, 8));
    layers.push_back(qxtest::randomConv(3, 8, 4, 3, 1, 0, 4));
    layers.push_back(qxtest::randomConv(6, 4, 4, 3, 1, 0, 5));
    layers.push_back(qxtest::randomConv(1, 4, 4, 3, 1, 0, 6));
    layers.push_back(qxtest::randomConv(42, 4, 2, 1, 0, 0, 7)); // unknown kinds read like kind 0
    return layers;
}

bool noBlobKind(int kind) { return kind == 2 || kind == 8 || kind == 9 || kind == 10 || kind == 11; }

} // namespace

TEST(NetModel, ReadsEveryKindWithItsBlobsInRecordOrder)
{
    const std::vector<LayerDesc> desc = everyKind();
    GP_NetModel model;
    ASSERT_TRUE(loadBytes(qxtest::encodeModel(1001, desc), &model));
    EXPECT_EQ(model.modelType, 1001);
    EXPECT_EQ(model.layerCount, int(desc.size()));
    ASSERT_EQ(model.layers.size(), desc.size());
    for (size_t i = 0; i < desc.size(); ++i) {
        SCOPED_TRACE("layer " + std::to_string(i) + " kind " + std::to_string(desc[i].kind));
        const LayerDesc& d = desc[i];
        const GP_NetLayer& l = *model.layers[i];
        EXPECT_EQ(l.index, int(i));
        EXPECT_EQ(l.isLast, i + 1 == desc.size());
        EXPECT_EQ(l.kind, d.kind);
        EXPECT_EQ(l.inputChannels, d.inputChannels);
        EXPECT_EQ(l.outputChannels, d.outputChannels);
        EXPECT_EQ(l.kernelWidth, d.kernel);
        EXPECT_EQ(l.kernelHeight, d.kernel);
        EXPECT_EQ(l.stride, d.stride);
        EXPECT_EQ(l.padding, d.padding);
        EXPECT_EQ(l.mode, d.mode);
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(l.params[j], d.params[j]) << "param " << j;
        if (noBlobKind(d.kind)) {
            EXPECT_EQ(l.weights, nullptr);
            EXPECT_EQ(l.bias, nullptr);
            EXPECT_EQ(l.weightBytes, 0);
            EXPECT_EQ(l.biasBytes, 0);
            continue;
        }
        ASSERT_NE(l.weights, nullptr);
        ASSERT_NE(l.bias, nullptr);
        if (d.kind == 7) {
            EXPECT_EQ(l.weightBytes, 0);
            EXPECT_EQ(l.biasBytes, 0);
            continue;
        }
        const int taps = d.kernel * d.kernel;
        EXPECT_EQ(l.weightBytes, 4 * taps * d.outputChannels * (d.kind == 4 ? 1 : d.inputChannels));
        EXPECT_EQ(l.biasBytes, 4 * d.outputChannels);
        EXPECT_EQ(blob(l.weights, l.weightBytes), d.weights);
        if (d.params[0] != 0.0f)
            EXPECT_EQ(blob(l.bias, l.biasBytes), std::vector<float>(d.outputChannels, 0.0f));
        else
            EXPECT_EQ(blob(l.bias, l.biasBytes), d.bias);
    }
}

TEST(NetModel, ParameterWordsFollowTheModelType)
{
    // The same parameter word: float bits under 1001/1002, an unsigned integer otherwise.
    LayerDesc layer = plain(8, 4, 4);
    layer.params[0] = 1.5f;
    layer.params[7] = 3.0e9f;
    const Bytes asFloats = qxtest::encodeModel(1001, {layer});
    for (int type : {1, 2, 3, 4, 5, 6, 7, 1001, 1002}) {
        SCOPED_TRACE(type);
        Bytes bytes = asFloats;
        setWord(bytes, 0, uint32_t(type));
        GP_NetModel model;
        ASSERT_TRUE(loadBytes(bytes, &model)); // type 3 loads here; only the pipeline refuses it
        ASSERT_EQ(model.layers.size(), 1u);
        EXPECT_EQ(model.modelType, type);
        const bool floats = type >= 1001;
        EXPECT_EQ(model.layers[0]->params[0], floats ? 1.5f : 1069547520.0f);
        EXPECT_EQ(model.layers[0]->params[7], floats ? 3.0e9f : float(floatWord(3.0e9f)));
    }
    // Integer types hold the full unsigned range.
    layer.params[0] = 4294967040.0f;
    GP_NetModel model;
    ASSERT_TRUE(loadBytes(qxtest::encodeModel(2, {layer}), &model));
    EXPECT_EQ(model.layers[0]->params[0], 4294967040.0f);
}

TEST(NetModel, BiasFlagDecidesWhetherTheBiasIsStored)
{
    struct Case {
        const char* name;
        int type;
        float param0;
        bool stored;
    } cases[] = {
        {"zero", 1001, 0.0f, true},
        {"negative zero", 1001, -0.0f, true},
        {"one", 1001, 1.0f, false},
        {"NaN", 1001, std::numeric_limits<float>::quiet_NaN(), false},
        {"negative", 1002, -2.0f, false},
        {"integer one", 5, 1.0f, false},
        {"integer zero", 5, 0.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayerDesc first = qxtest::randomConv(0, 2, 3, 3, 1, 0, 11);
        first.params[0] = c.param0;
        if (!c.stored)
            first.bias.clear();
        const LayerDesc second = qxtest::randomConv(0, 3, 2, 1, 0, 0, 12);
        GP_NetModel model;
        ASSERT_TRUE(loadBytes(qxtest::encodeModel(c.type, {first, second}), &model));
        ASSERT_EQ(model.layers.size(), 2u);
        const GP_NetLayer& l = *model.layers[0];
        EXPECT_EQ(l.biasBytes, 12);
        EXPECT_EQ(blob(l.bias, l.biasBytes), c.stored ? first.bias : std::vector<float>(3, 0.0f));
        // The next layer's weights follow immediately.
        EXPECT_EQ(blob(model.layers[1]->weights, model.layers[1]->weightBytes), second.weights);
        EXPECT_EQ(blob(model.layers[1]->bias, model.layers[1]->biasBytes), second.bias);
    }
}

TEST(NetModel, EmptyModelAndLastFlag)
{
    GP_NetModel empty;
    EXPECT_TRUE(loadBytes(qxtest::encodeModel(1, {}), &empty));
    EXPECT_TRUE(empty.layers.empty());
    EXPECT_EQ(empty.layerCount, 0);
    EXPECT_EQ(empty.modelType, 1);

    // Exactly one record is last, the last one, whatever its kind.
    for (int lastKind : {0, 2, 7, 8, 11}) {
        SCOPED_TRACE(lastKind);
        std::vector<LayerDesc> layers = {qxtest::randomConv(0, 4, 4, 3, 1, 1, 21), plain(8, 4, 4)};
        layers.push_back(lastKind == 0 ? qxtest::randomConv(0, 4, 4, 3, 1, 0, 22) : plain(lastKind, 4, 4));
        GP_NetModel model;
        ASSERT_TRUE(loadBytes(qxtest::encodeModel(1001, layers), &model));
        ASSERT_EQ(model.layers.size(), 3u);
        EXPECT_FALSE(model.layers[0]->isLast);
        EXPECT_FALSE(model.layers[1]->isLast);
        EXPECT_TRUE(model.layers[2]->isLast);
    }
}

TEST(NetModel, ChannelCountsOffTheSliceWidthKeepTheFileBlob)
{
    // 13 channels do not fill whole RGBA slices; the record keeps the file's
    // floats unpadded and the passes pad their uploads.
    const LayerDesc layer = qxtest::randomConv(0, 13, 13, 3, 1, 0, 31);
    const LayerDesc depthwise = qxtest::randomConv(4, 13, 13, 3, 1, 0, 32);
    GP_NetModel model;
    ASSERT_TRUE(loadBytes(qxtest::encodeModel(1001, {layer, depthwise}), &model));
    ASSERT_EQ(model.layers.size(), 2u);
    EXPECT_EQ(model.layers[0]->weightBytes, 9 * 13 * 13 * 4);
    EXPECT_EQ(blob(model.layers[0]->weights, model.layers[0]->weightBytes), layer.weights);
    EXPECT_EQ(blob(model.layers[0]->bias, model.layers[0]->biasBytes), layer.bias);
    EXPECT_EQ(model.layers[1]->weightBytes, 9 * 13 * 4);
    EXPECT_EQ(blob(model.layers[1]->weights, model.layers[1]->weightBytes), depthwise.weights);
}

TEST(NetModel, SizeWillBecome)
{
    struct Case {
        const char* name;
        std::vector<LayerDesc> layers;
        int w, h, outW, outH;
    };
    auto layer = [](int kind, int k, int s, int p) {
        LayerDesc l = qxtest::randomConv(kind, 1, 1, k, p, 0, 51);
        l.stride = s;
        l.padding = p;
        return l;
    };
    const Case cases[] = {
        {"no layers", {}, 640, 360, 640, 360},
        {"same-size conv", {layer(0, 3, 1, 1)}, 640, 360, 640, 360},
        {"valid conv", {layer(0, 3, 1, 0)}, 640, 360, 638, 358},
        {"strided, quotient truncated", {layer(0, 3, 2, 1)}, 9, 8, 5, 4},
        {"deconvolution 2x", {layer(1, 4, 2, 1)}, 10, 7, 20, 14},
        {"deconvolution 2x, kernel 3", {layer(1, 3, 2, 1)}, 10, 7, 19, 13},
        {"kind 6 uses the plain rule", {layer(6, 3, 1, 1)}, 10, 7, 10, 7},
        {"chain", {layer(0, 5, 1, 2), layer(2, 2, 2, 0), layer(1, 3, 2, 1)}, 64, 33, 63, 31},
        // (1 - 5) / 1 + 1 = -3, raised to -2 by the half-up truncation;
        // (2 - 5) / 2 truncates toward zero to -1, so the result is 0.
        {"negative results", {layer(0, 5, 1, 0)}, 1, 1, -2, -2},
        {"negative quotient", {layer(0, 5, 2, 0)}, 2, 2, 0, 0},
        // A zero stride cannot divide; such a layer leaves the size alone.
        {"zero stride", {layer(8, 1, 0, 0)}, 17, 9, 17, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GP_NetModel model;
        ASSERT_TRUE(loadBytes(qxtest::encodeModel(1001, c.layers), &model));
        int w = -100, h = -100;
        model.sizeWillBecome(c.w, c.h, &w, &h);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
    }
}

// ---------------------------------------------------------------------------
// Malformed files: rejected with false and no layers; the whole table also
// runs under the address and undefined-behaviour sanitizers.

namespace {

std::vector<LayerDesc> smallModel()
{
    LayerDesc noBias = qxtest::randomConv(0, 4, 2, 1, 0, 0, 42);
    noBias.params[0] = 1.0f;
    noBias.bias.clear();
    return {qxtest::randomConv(0, 3, 4, 3, 1, 1, 41), plain(8, 4, 4), plain(7, 4, 1), noBias,
            qxtest::randomConv(4, 2, 2, 3, 1, 0, 43)};
}

// A malformed file is told apart from an unreadable one by one error line.
void expectRejected(const Bytes& bytes, const std::string& what, bool logged = true)
{
    SCOPED_TRACE(what);
    GP_NetModel model;
    qxtest::LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadBytes(bytes, &model));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(model.layers.empty());
    EXPECT_EQ(model.layerCount, 0);
    EXPECT_EQ(log.count("model file", "GP_NetModel"), logged ? 1 : 0);
    for (const qxtest::LogLine& line : log.lines())
        EXPECT_EQ(line.priority, 6) << line.text;
}

} // namespace

TEST(NetModelMalformed, EveryTruncationIsRejected)
{
    const Bytes full = qxtest::encodeModel(1001, smallModel());
    GP_NetModel whole;
    ASSERT_TRUE(loadBytes(full, &whole));
    // Every byte length short of the full file: each field boundary of the
    // header and records, and every cut inside a blob.
    for (size_t len = 0; len < full.size(); ++len)
        expectRejected(Bytes(full.begin(), full.begin() + len), "truncated to " + std::to_string(len) + " bytes",
                       len > 0);

    // Bytes after the last blob are not part of any record and are ignored.
    Bytes longer = full;
    longer.insert(longer.end(), 7, 0xab);
    GP_NetModel model;
    EXPECT_TRUE(loadBytes(longer, &model));
    EXPECT_EQ(model.layers.size(), whole.layers.size());
}

TEST(NetModelMalformed, CorruptFieldsAreRejected)
{
    const Bytes valid = qxtest::encodeModel(1001, smallModel());
    struct Case {
        const char* name;
        std::function<void(Bytes&)> corrupt;
    };
    auto word = [](int record, int w, uint32_t value) {
        return [=](Bytes& b) { setWord(b, recordWord(record, w), value); };
    };
    const uint32_t minusOne = 0xffffffffu;
    const Case cases[] = {
        {"negative N", [](Bytes& b) { setWord(b, 4, minusOne); }},
        {"most negative N", [](Bytes& b) { setWord(b, 4, 0x80000000u); }},
        {"huge N", [](Bytes& b) { setWord(b, 4, 0x7fffffffu); }},
        {"records past the end", [](Bytes& b) { setWord(b, 4, uint32_t((b.size() - 8) / 60 + 1)); }},
        // 65536^2 * 65536 * 65536 = 2^64 wraps to 0 in 64 bits; the record's
        // bias is zero-filled, so a wrapped size would need no file bytes at all.
        {"sizes wrap 64 bits",
         [](Bytes& b) {
             setWord(b, recordWord(3, 1), 65536);
             setWord(b, recordWord(3, 2), 65536);
             setWord(b, recordWord(3, 3), 65536);
         }},
        {"weights of 2^32 floats", word(0, 3, 65536)},
        {"weight bytes just past int32",
         [](Bytes& b) {
             setWord(b, recordWord(0, 1), 32768);
             setWord(b, recordWord(0, 2), 16384);
             setWord(b, recordWord(0, 3), 1);
         }},
        {"bias bytes past int32",
         [](Bytes& b) {
             setWord(b, recordWord(0, 2), 0x7fffffffu);
             setWord(b, recordWord(0, 3), 0);
         }},
        {"zero-filled bias past int32",
         [](Bytes& b) {
             setWord(b, recordWord(3, 2), 0x20000000u);
             setWord(b, recordWord(3, 3), 0);
         }},
        // A few bytes of file must not allocate hundreds of megabytes of zeros.
        {"zero-filled bias of 2^26 channels",
         [](Bytes& b) {
             setWord(b, recordWord(3, 2), 0x4000000u);
             setWord(b, recordWord(3, 3), 0);
         }},
        {"depthwise sizes too large",
         [](Bytes& b) {
             setWord(b, recordWord(4, 2), 65536);
             setWord(b, recordWord(4, 3), 65536);
         }},
        {"negative input channels", word(0, 1, minusOne)},
        // -4 * -4 is a positive product: the sign must be checked per field.
        {"negative channel pair",
         [](Bytes& b) {
             setWord(b, recordWord(0, 1), uint32_t(-4));
             setWord(b, recordWord(0, 2), uint32_t(-4));
         }},
        {"negative output channels", word(4, 2, uint32_t(-2))},
        {"negative kernel", word(0, 3, uint32_t(-3))},
        {"negative channels without blobs", word(1, 1, minusOne)},
        {"blob past the end", word(0, 2, 5)},
        {"stored bias that is not there", word(3, 7, 0)},
        {"blob-less record turned into a convolution", word(1, 0, 0)},
    };
    for (const Case& c : cases) {
        Bytes bytes = valid;
        c.corrupt(bytes);
        expectRejected(bytes, c.name);
    }
}

TEST(NetModelMalformed, UnreadablePathsAndUnknownTypesFailQuietly)
{
    qxtest::LogCapture log;
    GP_NetModel model;
    EXPECT_FALSE(model.init(nullptr));
    EXPECT_FALSE(model.init(""));
    EXPECT_FALSE(model.init(qxtest::tempPath("does-not-exist.bin").c_str()));
    EXPECT_FALSE(model.init("/tmp")); // a directory is no model file
    EXPECT_FALSE(loadBytes({}, &model));
    const Bytes valid = qxtest::encodeModel(1001, smallModel());
    for (uint32_t type : {0u, 8u, 1000u, 1003u, 0xffffffffu}) {
        Bytes bytes = valid;
        setWord(bytes, 0, type);
        EXPECT_FALSE(loadBytes(bytes, &model)) << type;
    }
    EXPECT_TRUE(model.layers.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(NetModel, WriterRefusesParametersAnIntegerTypeCannotHold)
{
    for (float p : {1.5f, -1.0f, 4294967296.0f, std::numeric_limits<float>::quiet_NaN()}) {
        LayerDesc l = plain(8, 4, 4);
        l.params[0] = p;
        EXPECT_TRUE(qxtest::encodeModel(1, {l}).empty()) << p;
        EXPECT_FALSE(qxtest::encodeModel(1001, {l}).empty()) << p;
    }
}

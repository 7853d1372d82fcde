#include "support/ModelWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace qxtest {

namespace {

void putWord(std::vector<unsigned char>& out, uint32_t w)
{
    out.push_back(static_cast<unsigned char>(w & 0xff));
    out.push_back(static_cast<unsigned char>((w >> 8) & 0xff));
    out.push_back(static_cast<unsigned char>((w >> 16) & 0xff));
    out.push_back(static_cast<unsigned char>((w >> 24) & 0xff));
}

void putInt(std::vector<unsigned char>& out, int32_t v)
{
    uint32_t w;
    std::memcpy(&w, &v, sizeof w);
    putWord(out, w);
}

void putFloat(std::vector<unsigned char>& out, float f)
{
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    putWord(out, w);
}

bool paramWord(int modelType, float value, uint32_t* word)
{
    if (modelType == 1001 || modelType == 1002) {
        std::memcpy(word, &value, sizeof *word);
        return true;
    }
    if (!(value >= 0.0f) || value >= 4294967296.0f || std::floor(value) != value)
        return false;
    *word = static_cast<uint32_t>(static_cast<double>(value));
    return true;
}

bool hasBlobs(int kind)
{
    return kind != 2 && kind != 8 && kind != 9 && kind != 10 && kind != 11;
}

std::string gTempDir;

void removeTempDir()
{
    if (!gTempDir.empty())
        rmdir(gTempDir.c_str());
}

} // namespace

std::size_t expectedWeightCount(const LayerDesc& layer)
{
    if (!hasBlobs(layer.kind) || layer.kind == 7)
        return 0;
    const std::size_t k2 = std::size_t(layer.kernel) * std::size_t(layer.kernel);
    if (layer.kind == 4)
        return k2 * std::size_t(layer.outputChannels);
    return k2 * std::size_t(layer.inputChannels) * std::size_t(layer.outputChannels);
}

std::size_t expectedBiasCount(const LayerDesc& layer)
{
    if (!hasBlobs(layer.kind) || layer.kind == 7 || layer.params[0] != 0.0f)
        return 0;
    return std::size_t(layer.outputChannels);
}

std::vector<unsigned char> encodeModel(int modelType, const std::vector<LayerDesc>& layers)
{
    std::vector<unsigned char> out;
    putInt(out, modelType);
    putInt(out, static_cast<int32_t>(layers.size()));
    for (const LayerDesc& l : layers) {
        putInt(out, l.kind);
        putInt(out, l.inputChannels);
        putInt(out, l.outputChannels);
        putInt(out, l.kernel);
        putInt(out, l.stride);
        putInt(out, l.padding);
        putInt(out, l.mode);
        for (float p : l.params) {
            uint32_t w;
            if (!paramWord(modelType, p, &w))
                return {};
            putWord(out, w);
        }
    }
    for (const LayerDesc& l : layers) {
        for (float v : l.weights)
            putFloat(out, v);
        for (float v : l.bias)
            putFloat(out, v);
    }
    return out;
}

bool writeBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool writeModel(const std::string& path, int modelType, const std::vector<LayerDesc>& layers)
{
    const std::vector<unsigned char> bytes = encodeModel(modelType, layers);
    return !bytes.empty() && writeBytes(path, bytes);
}

std::string tempPath(const std::string& name)
{
    if (gTempDir.empty()) {
        gTempDir = "/tmp/qx_tests_" + std::to_string(static_cast<long>(getpid()));
        mkdir(gTempDir.c_str(), 0700);
        std::atexit(removeTempDir);
    }
    return gTempDir + "/" + name;
}

LayerDesc randomConv(int kind, int in, int out, int k, int padding, int mode, unsigned seed)
{
    LayerDesc l;
    l.kind = kind;
    l.inputChannels = in;
    l.outputChannels = out;
    l.kernel = k;
    l.stride = 1;
    l.padding = padding;
    l.mode = mode;
    // mt19937's sequence is fixed by the standard; the distributions are not, so scale by hand.
    std::mt19937 gen(seed);
    auto next = [&gen]() { return static_cast<float>(gen() >> 8) * (2.0f / 16777216.0f) - 1.0f; };
    l.weights.resize(expectedWeightCount(l));
    for (float& v : l.weights)
        v = next();
    l.bias.resize(expectedBiasCount(l));
    for (float& v : l.bias)
        v = next();
    return l;
}

} // namespace qxtest

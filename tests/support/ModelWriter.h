// Builds network model files from layer descriptions, so tests make their
// fixtures instead of committing opaque blobs. Written from the file layout
// alone (header, 60-byte records, blobs in record order), not from the reader.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace qxtest {

struct LayerDesc {
    int kind = 0;
    int inputChannels = 0;
    int outputChannels = 0;
    int kernel = 1;
    int stride = 1;
    int padding = 0;
    int mode = 0;
    float params[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // File order: weights index ((o*k*k) + ky*k + kx)*in + i (kind 4: tap*C + c),
    // bias index o. Written verbatim after the record, weights first, so a
    // description may deliberately hold too few floats; leave bias empty when
    // params[0] != 0 says the file stores none.
    std::vector<float> weights;
    std::vector<float> bias;
};

// Floats a well-formed record of this description is followed by (0 for the
// kinds without blobs and for kind 7).
std::size_t expectedWeightCount(const LayerDesc& layer);
std::size_t expectedBiasCount(const LayerDesc& layer);

// The file's bytes. Parameters are written as float bits for model types 1001
// and 1002 and as unsigned 32-bit integers otherwise; a parameter that is not
// a whole number in 0 .. 2^32-1 under an integer type gives an empty result.
std::vector<unsigned char> encodeModel(int modelType, const std::vector<LayerDesc>& layers);
bool writeModel(const std::string& path, int modelType, const std::vector<LayerDesc>& layers);
bool writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// A path for a scratch file in /tmp/qx_tests_<pid>/ (the directory is created
// on first use and removed at exit once empty).
std::string tempPath(const std::string& name);

// A convolution-like record (stride 1) whose weights and bias are deterministic
// values in [-1, 1) drawn from `seed`, sized for the kind.
LayerDesc randomConv(int kind, int in, int out, int k, int padding, int mode, unsigned seed);

} // namespace qxtest

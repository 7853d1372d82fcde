// libFuzzer target: the model reader must accept or refuse any byte string
// without reading outside it or leaking.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "layers/GP_NetModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/qx_fuzz_model_" + std::to_string(getpid()) + ".bin";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    qx_gpgpu::GP_NetModel model;
    if (model.init(path.c_str())) {
        int w = 0, h = 0;
        model.sizeWillBecome(64, 48, &w, &h);
    }
    return 0;
}

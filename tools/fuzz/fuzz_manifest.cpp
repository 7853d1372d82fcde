// libFuzzer target: the manifest reader must accept or refuse any text, and
// every catalogue query must answer, without a jsoncpp throw (an abort here),
// a read outside the text, or a leak.
#include <cstdint>
#include <string>

#include "GP_Manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size); // NUL-terminated copy
    qx_gpgpu::GP_Manager manager;
    if (!manager.init("dir\\models", text.c_str()))
        return 0;
    const int count = manager.modelsSize();
    for (int i = -1; i <= count; ++i) {
        const std::string name = manager.modelName(i);
        manager.modelPath(i);
        const void* entry = nullptr;
        std::string path;
        manager.findModel(name.c_str(), &entry, &path);
    }
    return 0;
}

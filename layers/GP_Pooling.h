// Max, min or average over square windows of a tensor texture, with a stride.
#pragma once
#include "Core/GP_Filter.h"
#include "layers/GP_NetModel.h"

namespace qx_gpgpu {

class GP_Pooling : public GP_Filter {
public:
    // The record (not owned) gives the function (mode 1 max, 2 min, 3 average),
    // the stride and the window size (params[0]); it must outlive the pass.
    GP_Pooling(void* context, GP_NetLayer* layer);
    ~GP_Pooling() override;
    void update(GP_Texture* output, GP_Texture* input, GP_Texture* mask) override;
    void willResize(int width, int height, int* outWidth, int* outHeight) override;
    void loadShader() override;
    void updateParameter(GP_Texture* input) override;
    void setup() override;

    // Specifies the output tensor texture (formats from the record's channels and last flag).
    void updateTexture(GP_Texture* target, int width, int height, GP_SmartLayout layout);

    int getStride() const { return stride; }
    int getSize() const { return size; }

    static const char* vshaderSrcPooling;
    static const char* fshaderSrcPooling;
    static const char* poolingMax;
    static const char* poolingMin;
    static const char* poolingAverage;

protected:
    void specifyOutput(GP_Texture* target) override;

private:
    int stride = 1;
    int size = 0;
    int strideLocation = -1;
    int sizeLocation = -1;
    int sliceInfoLocation = -1;
    GP_SmartLayout outputLayout{0, 0, 0, 0};
};

} // namespace qx_gpgpu

// Element-wise sum of two tensors of the same size and layout.
#pragma once
#include "Core/GP_Filter.h"
#include "layers/GP_NetModel.h"

namespace qx_gpgpu {

class GP_Sum : public GP_Filter {
public:
    GP_Sum(void* context, GP_NetLayer* layer);
    ~GP_Sum() override;
    // The output takes the first operand's size and layout; its formats are
    // those of a tensor of the record's output channels.
    void update(GP_Texture* output, GP_Texture* first, GP_Texture* second) override;
    void loadShader() override;
    void setup() override;
    virtual void updateParameter(GP_Texture* first, GP_Texture* second);

    static const char* vshaderSrcSum;
    static const char* fshaderSrcSum;

protected:
    void updateParameter(GP_Texture* first) override;
    void specifyOutput(GP_Texture* target) override;

private:
    int secondTextureLocation = -1;
    GP_Texture* pendingSecond = nullptr; // only during update
    GP_SmartLayout firstLayout;
};

} // namespace qx_gpgpu

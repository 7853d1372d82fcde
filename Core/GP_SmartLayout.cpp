#include "Core/GP_SmartLayout.h"

#include <algorithm>

namespace qx_gpgpu {

int GP_sliceCount(int channels)
{
    if (channels <= 0)
        return 0;
    return channels / 4 + (channels % 4 > 0 ? 1 : 0);
}

GP_SmartLayout GP_singleCellLayout(int channels)
{
    return GP_SmartLayout{1, 1, GP_sliceCount(channels), channels};
}

GP_SmartLayout GP_fixedGridLayout(int k, int channels)
{
    return GP_SmartLayout{k, k, GP_sliceCount(channels), channels};
}

GP_SmartLayout GP_nearSquareLayout(int sliceWidth, int sliceHeight, int channels)
{
    const int n = GP_sliceCount(channels);
    int columns = 1;
    int rows = 1;
    float best = 1000.0f;
    for (int i = 1; i <= n; ++i) {
        const int e = static_cast<int>(static_cast<double>(n) / i + 0.5);
        if (e == 0)
            break;
        // i rows of e columns hold n slices and no row is wholly empty.
        if (static_cast<long long>(i) * e < n || static_cast<long long>(i - 1) * e >= n)
            continue;
        const float a = static_cast<float>(static_cast<long long>(sliceWidth) * e);
        const float b = static_cast<float>(static_cast<long long>(sliceHeight) * i);
        const float ratio = std::max(a, b) / std::min(a, b);
        if (ratio < best) {
            best = ratio;
            columns = e;
            rows = i;
        }
    }
    return GP_SmartLayout{columns, rows, n, channels};
}

} // namespace qx_gpgpu

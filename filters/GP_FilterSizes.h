// Size rules shared by the passes that combine inputs of different sizes.
#pragma once

namespace qx_gpgpu {

// a rounded up to a multiple of b (b > 0): a when a mod b is 0, else a + b - (a mod b).
inline int GP_roundUpToMultiple(int a, int b)
{
    return a % b == 0 ? a : a + b - a % b;
}

} // namespace qx_gpgpu

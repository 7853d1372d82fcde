#include "Core/GP_Ref.h"

namespace qx_gpgpu {

GP_Ref* GP_Ref::retain()
{
    ++mRefCount;
    return this;
}

void GP_Ref::release()
{
    if (--mRefCount <= 0)
        delete this;
}

} // namespace qx_gpgpu

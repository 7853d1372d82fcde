// Intrusive reference count shared by pipelines and the manager.
#pragma once

namespace qx_gpgpu {

class GP_Ref {
public:
    GP_Ref() = default;
    virtual ~GP_Ref() = default;
    GP_Ref(const GP_Ref&) = delete;
    GP_Ref& operator=(const GP_Ref&) = delete;

    GP_Ref* retain();
    // Destroys the object when the count reaches 0; do not touch it afterwards.
    void release();
    int refCount() const { return mRefCount; }

private:
    int mRefCount = 1;
};

} // namespace qx_gpgpu

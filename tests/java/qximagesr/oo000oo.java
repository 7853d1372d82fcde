package qximagesr;

/** The engine's Java face: five natives live in the kernel, two are registered by the bridge. */
public final class oo000oo {
    private oo000oo() {}

    /** Hands the current EGL context to the player; true when a model is loaded. */
    public static native boolean initContext(boolean unused);
    public static native boolean initManagerNative(String modelDirectory);
    public static native void destroyAll();
    /** The drawing surface size. */
    public static native void nativers(int width, int height);
    public static native void loadModelName(String modelName);
    // Registered by libQXPlayerBridge at load time.
    public static native void processVideoCallBack();
    public static native void setDoingSuperResOrNot(boolean on);
}

package qximagesr;

/** Natives of the test library: a GL context, synthetic frames for the bridge, what was drawn. */
public final class TestHost {
    private TestHost() {}

    /** What qxvideo_global_init answered in the library's JNI_OnLoad. */
    public static native int globalInitResult();
    /** Makes an offscreen context with a 100 x 100 surface current on this thread. */
    public static native boolean setupGL();
    /** Injects a uniform frame through the bridge's frame hook; the planes live until the next call. */
    public static native void injectFrame(int width, int height, int padding, int y, int u, int v, int keyFrame);
    public static native void setSplitRate(float rate);
    public static native long processedFrames();
    /** The view mode the bridge last reported, -1 before any. */
    public static native int lastViewMode();
    /** RGBA of the surface pixel at (x, y), packed as 0xRRGGBBAA. */
    public static native int pixel(int x, int y);
}

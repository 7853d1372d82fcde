package qximagesr;

/**
 * Drives the kernel and the bridge from a real JVM the way an application does,
 * and checks what comes back. Arguments: kernel library, bridge library, test
 * library, model directory, model name.
 */
public final class BridgeCheck {
    private static int failures = 0;

    private static void check(boolean ok, String what) {
        System.out.println((ok ? "ok   " : "FAIL ") + what);
        if (!ok)
            failures++;
    }

    /** The renderers' BT.709 studio-range conversion of one colour, as 0xRRGGBB. */
    private static int expectedRGB(int y, int u, int v) {
        double yy = 1.164 * (y / 255.0 - 16.0 / 255.0), uu = u / 255.0 - 0.5, vv = v / 255.0 - 0.5;
        double[] rgb = {yy + 1.793 * vv, yy - 0.213 * uu - 0.533 * vv, yy + 2.112 * uu};
        int out = 0;
        for (double c : rgb)
            out = (out << 8) | (int) Math.round(Math.min(Math.max(c, 0.0), 1.0) * 255.0);
        return out;
    }

    private static boolean near(int rgba, int rgb, int tolerance) {
        for (int shift = 0; shift < 24; shift += 8) {
            int a = (rgba >>> (shift + 8)) & 0xff, b = (rgb >>> shift) & 0xff;
            if (Math.abs(a - b) > tolerance)
                return false;
        }
        return true;
    }

    private static void frame(int y, int u, int v, int key, int expectedMode, String what) {
        long before = TestHost.processedFrames();
        TestHost.injectFrame(16, 16, 8, y, u, v, key);
        oo000oo.processVideoCallBack();
        check(TestHost.processedFrames() == before + 1, what + ": processed once");
        check(TestHost.lastViewMode() == expectedMode, what + ": view mode " + TestHost.lastViewMode());
        int centre = TestHost.pixel(75, 50);  // right of any divider
        check(near(centre, expectedRGB(y, u, v), 12),
              what + String.format(": drawn 0x%08x, expected 0x%06x", centre, expectedRGB(y, u, v)));
    }

    public static void main(String[] args) {
        System.load(args[0]);
        System.load(args[1]);
        System.load(args[2]);
        String models = args[3], model = args[4];

        check(TestHost.globalInitResult() == 0, "bridge natives registered in JNI_OnLoad");
        check(TestHost.setupGL(), "offscreen context current");
        check(!oo000oo.initContext(false), "initContext before a model answers false");
        check(!oo000oo.initManagerNative(null), "initManagerNative(null) answers false");
        check(oo000oo.initManagerNative(models), "initManagerNative with the model directory");
        oo000oo.loadModelName(null);
        oo000oo.loadModelName("no_such_model");
        check(!oo000oo.initContext(false), "initContext after an unknown model answers false");
        oo000oo.loadModelName(model);
        check(oo000oo.initContext(false), "initContext after loading " + model);
        oo000oo.nativers(100, 100);

        frame(150, 100, 180, 1, 2, "first frame, untouched switches");
        long processed = TestHost.processedFrames();
        oo000oo.processVideoCallBack();
        check(TestHost.processedFrames() == processed, "no new frame: nothing processed again");
        oo000oo.setDoingSuperResOrNot(false);
        frame(60, 200, 90, 0, 0, "super-resolution switched off");
        TestHost.setSplitRate(0.5f);
        frame(120, 128, 128, 0, 1, "split rate 0.5");
        TestHost.setSplitRate(0.0f);
        oo000oo.setDoingSuperResOrNot(true);
        frame(200, 90, 160, 0, 2, "switched on again");

        oo000oo.destroyAll();
        check(!oo000oo.initContext(false), "a fresh player after destroyAll has no model");
        check(oo000oo.initManagerNative(models), "set up again");
        oo000oo.loadModelName(model);
        check(oo000oo.initContext(false), "model loaded again");
        oo000oo.nativers(100, 100);
        frame(150, 100, 180, 1, 2, "a frame after destroyAll reaches the fresh player");
        oo000oo.destroyAll();

        System.out.println(failures == 0 ? "all checks passed" : failures + " checks failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}

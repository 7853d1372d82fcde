package qximagesr;

/**
 * Loads the bridge's test library where the class "qximagesr/oo000oo" cannot be
 * found: registration must fail with a result, not abort the JVM.
 * Arguments: kernel library, bridge library, test library.
 */
public final class MissingClassCheck {
    public static void main(String[] args) {
        System.load(args[0]);
        System.load(args[1]);
        System.load(args[2]);
        int result = TestHost.globalInitResult();
        System.out.println(result != 0 ? "ok   registration refused: " + result : "FAIL registration answered 0");
        System.exit(result != 0 ? 0 : 1);
    }
}

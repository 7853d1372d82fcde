#include "tools/common/LogLevel.h"

#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qxtools {

namespace {

// An unknown QXSR_LOG value gives the default and clears *known.
int logPriorityFor(const char* value, bool verbose, bool* known)
{
    *known = true;
    if (verbose)
        return ANDROID_LOG_VERBOSE;
    if (value == nullptr || *value == '\0')
        return ANDROID_LOG_WARN;
    struct Level {
        const char* name;
        int priority;
    };
    static const Level levels[] = {{"debug", ANDROID_LOG_DEBUG},
                                   {"info", ANDROID_LOG_INFO},
                                   {"warn", ANDROID_LOG_WARN},
                                   {"error", ANDROID_LOG_ERROR}};
    for (const Level& level : levels)
        if (std::strcmp(value, level.name) == 0)
            return level.priority;
    *known = false;
    return ANDROID_LOG_WARN;
}

} // namespace

int setLogLevel(int argc, char** argv)
{
    bool verbose = false;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else
            argv[kept++] = argv[i];
    }
    if (kept < argc)
        argv[kept] = nullptr;
    applyLogLevel(verbose);
    return kept;
}

void applyLogLevel(bool verbose)
{
    const char* value = std::getenv("QXSR_LOG");
    bool known = true;
    const int priority = logPriorityFor(value, verbose, &known);
    if (!known)
        std::fprintf(stderr, "warning: QXSR_LOG=%s is not one of debug, info, warn, error; showing warnings and errors\n",
                     value);
    __android_log_set_minimum_priority(priority);
}

} // namespace qxtools

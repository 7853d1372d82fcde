#include "support/LogCapture.h"

#include <android/log.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

namespace qxtest {
namespace {
LogCapture* gActive = nullptr;
}

LogCapture::LogCapture() : mPrevious(gActive) { gActive = this; }
LogCapture::~LogCapture() { gActive = mPrevious; }

int LogCapture::count(const std::string& needle, const char* tag) const
{
    int n = 0;
    for (const LogLine& line : mLines)
        if (line.text.find(needle) != std::string::npos && (tag == nullptr || line.tag == tag))
            ++n;
    return n;
}

void LogCapture::record(int priority, const char* tag, const char* text)
{
    mLines.push_back(LogLine{priority, tag != nullptr ? tag : "", text != nullptr ? text : ""});
}

} // namespace qxtest

// The test binary is linked with -rdynamic, so this definition wins over
// liblog's for the kernel library too; lines still reach stderr.
extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
{
    char text[4096];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (qxtest::gActive != nullptr)
        qxtest::gActive->record(prio, tag, text);
    using WriteFn = int (*)(int, const char*, const char*);
    static WriteFn write = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "__android_log_write"));
    return write != nullptr ? write(prio, tag, text) : 0;
}

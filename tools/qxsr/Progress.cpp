#include "tools/qxsr/Progress.h"

#include <cmath>

namespace qxsr_tool {

namespace {

std::string clock(double seconds)
{
    const long s = static_cast<long>(std::lround(seconds < 0 ? 0 : seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

} // namespace

Progress::Progress(FILE* out, int64_t total, bool interactive, double intervalSeconds)
    : out(out), total(total), interactive(interactive), interval(intervalSeconds)
{
}

std::string Progress::format(int64_t done, int64_t total, double seconds)
{
    const double fps = seconds > 0 ? done / seconds : 0.0;
    char text[160];
    if (total > 0) {
        const int64_t shown = done < total ? done : total;
        const std::string eta = fps > 0 && done < total ? clock((total - done) / fps) : std::string("0:00");
        std::snprintf(text, sizeof text, "frames %lld/%lld (%d%%)  %.1f fps  ETA %s", static_cast<long long>(done),
                      static_cast<long long>(total), static_cast<int>(100 * shown / total), fps, eta.c_str());
    } else {
        std::snprintf(text, sizeof text, "frames %lld  %.1f fps  elapsed %s", static_cast<long long>(done), fps,
                      clock(seconds).c_str());
    }
    return text;
}

void Progress::update(int64_t done, double seconds)
{
    // A terminal gets a few redraws a second; a log a line per interval.
    const double every = interactive ? 0.25 : interval;
    if (lastPrint >= 0 && seconds - lastPrint < every)
        return;
    lastPrint = seconds;
    const std::string text = format(done, total, seconds);
    if (interactive) {
        // Pad over what the previous, possibly longer, line left.
        std::fprintf(out, "\r%s%*s", text.c_str(), static_cast<int>(lastWidth > text.size() ? lastWidth - text.size() : 0), "");
        lastWidth = text.size();
    } else {
        std::fprintf(out, "%s\n", text.c_str());
    }
    std::fflush(out);
}

void Progress::finish(int64_t done, double seconds)
{
    const std::string text = format(done, total > 0 ? total : 0, seconds);
    if (interactive)
        std::fprintf(out, "\r%s%*s\n", text.c_str(), static_cast<int>(lastWidth > text.size() ? lastWidth - text.size() : 0), "");
    else
        std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
}

} // namespace qxsr_tool

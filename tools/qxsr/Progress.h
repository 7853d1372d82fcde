// The progress line of long runs: frames done of total, frames per second and
// the time left. On a terminal it is rewritten in place; otherwise (a log, a
// pipe) one line is printed every few seconds.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace qxsr_tool {

class Progress {
public:
    // total 0: unknown. interactive: rewrite in place (normally isatty of out).
    Progress(FILE* out, int64_t total, bool interactive, double intervalSeconds = 5.0);
    // Reports `done` frames at `seconds` since the start.
    void update(int64_t done, double seconds);
    // The last report, ended with a newline on a terminal.
    void finish(int64_t done, double seconds);
    // The text of one report, e.g. "frames 30/120 (25%)  12.5 fps  ETA 0:07".
    static std::string format(int64_t done, int64_t total, double seconds);

private:
    FILE* out;
    int64_t total;
    bool interactive;
    double interval;
    double lastPrint = -1.0;
    size_t lastWidth = 0;
};

} // namespace qxsr_tool

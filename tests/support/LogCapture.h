// Records the Android log lines the kernel writes while a capture is alive.
#pragma once
#include <string>
#include <vector>

namespace qxtest {

struct LogLine {
    int priority;
    std::string tag;
    std::string text;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<LogLine>& lines() const { return mLines; }
    // Lines whose text contains `needle` (and whose tag equals `tag` when given).
    int count(const std::string& needle, const char* tag = nullptr) const;
    bool contains(const std::string& needle, const char* tag = nullptr) const { return count(needle, tag) > 0; }
    void clear() { mLines.clear(); }

    void record(int priority, const char* tag, const char* text);

private:
    std::vector<LogLine> mLines;
    LogCapture* mPrevious;
};

} // namespace qxtest

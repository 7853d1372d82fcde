// Runs the built qxsr executable and collects its exit status and output.
#pragma once
#include <string>
#include <vector>

namespace qxtest {

struct QxsrResult {
    int status = -1; // exit status, or -1 when it did not exit normally (a crash)
    std::string out, err;
};

QxsrResult runQxsr(const std::vector<std::string>& args);
bool fileExists(const std::string& path);
// A fresh directory under /tmp, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string path;
};

} // namespace qxtest

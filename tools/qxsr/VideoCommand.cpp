// `qxsr video` and `qxsr bench`: frames through the video pipeline.
#include "tools/qxsr/Commands.h"
#include "tools/qxsr/Errors.h"

namespace qxsr_tool {

int runVideo(const CommonOptions&, const VideoOptions&, const std::string&, const std::string&)
{
    return fail(ExitFailure, "video enlargement is not built into this qxsr yet");
}

int runBench(const CommonOptions&)
{
    return fail(ExitFailure, "bench is not built into this qxsr yet");
}

} // namespace qxsr_tool

// What the pipeline benchmarks share around their steady-state checks:
// counting what a block of repeated work allocates and which GL objects it
// leaves, and the main that runs a check before the benchmarks. Include it in
// one file of a benchmark only (it brings the counting operator new).
#pragma once
#include <GLES3/gl3.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "CountingAllocator.h"
#include "interface/qxsr.h"
#include "support/GLObjects.h"

namespace qxbench {

struct SteadyCount {
    long allocations = 0;
    std::vector<unsigned> before;
    std::vector<unsigned> after;
    bool sameObjects() const { return before == after; }
};

// Runs `work` between two glFinish calls; the two object lists are taken
// outside the counted span, so their own allocations are not counted.
template <typename Work>
SteadyCount countSteady(Work&& work)
{
    SteadyCount count;
    glFinish();
    count.before = qxtest::liveGLObjects();
    const long allocationsBefore = gAllocations.load();
    work();
    glFinish();
    count.allocations = gAllocations.load() - allocationsBefore;
    count.after = qxtest::liveGLObjects();
    return count;
}

// A GL context (headless machines have no display server; Mesa's surfaceless
// platform still gives pbuffers), the check, then the benchmarks. Exits with 1
// when the check failed, after the benchmarks have run.
inline int runAfterSteadyCheck(int argc, char** argv, bool (*steadyCheck)())
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        setenv("EGL_PLATFORM", "surfaceless", 0);
    if (!qxsr_setupGL()) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    const bool steady = steadyCheck();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!steady)
        std::printf("steady state check FAILED\n");
    return steady ? 0 : 1;
}

} // namespace qxbench

// Wall-clock stopwatch used for read-back and pipeline measurements.
#pragma once
#include <sys/time.h>

class Timer {
public:
    void start();
    void stop();
    double getElapsedTime();
    double getElapsedTimeInSec();
    double getElapsedTimeInMilliSec();
    double getElapsedTimeInMicroSec();

private:
    double startTimeInMicroSec = 0;
    double endTimeInMicroSec = 0;
    int stopped = 0;
    timeval startCount{};
    timeval endCount{};
};

#include "Core/Timer.h"

#include <cstddef>

void Timer::start()
{
    stopped = 0;
    gettimeofday(&startCount, NULL);
}

void Timer::stop()
{
    stopped = 1;
    gettimeofday(&endCount, NULL);
}

double Timer::getElapsedTimeInMicroSec()
{
    if (!stopped)
        gettimeofday(&endCount, NULL);
    startTimeInMicroSec = startCount.tv_sec * 1000000.0 + startCount.tv_usec;
    endTimeInMicroSec = endCount.tv_sec * 1000000.0 + endCount.tv_usec;
    return endTimeInMicroSec - startTimeInMicroSec;
}

double Timer::getElapsedTimeInMilliSec() { return getElapsedTimeInMicroSec() * 0.001; }
double Timer::getElapsedTimeInSec() { return getElapsedTimeInMicroSec() * 0.000001; }
double Timer::getElapsedTime() { return getElapsedTimeInSec(); }

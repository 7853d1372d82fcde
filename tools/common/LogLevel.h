// Which Android log lines a command-line tool shows. The library logs freely
// (on Android its lines go to the system log); a tool on a terminal shows
// warnings and errors unless asked for more. The library never sets this.
#pragma once

namespace qxtools {

// Sets the minimum log priority from QXSR_LOG (debug, info, warn or error;
// warn when unset) and a --verbose argument (everything, whatever QXSR_LOG
// says). Removes --verbose from argv, so that the tool's own parser (or
// Google Benchmark's) never sees it, and returns the new argc.
int setLogLevel(int argc, char** argv);

// The same for a tool whose own parser has read --verbose.
void applyLogLevel(bool verbose);

} // namespace qxtools

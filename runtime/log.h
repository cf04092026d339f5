// The diagnostics log: one plain-text line per call, in TEMP/TandrellFX_log.txt.
#pragma once

#include <string>

namespace lume {

// Appends the line and "\n". The first line a module writes truncates the
// file; at most 3001 lines are written per module; failures are silent.
void logLine(const std::string& line);

// The log file's path as logLine builds it for the next line.
std::string logPath();

}  // namespace lume

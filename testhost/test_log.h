// Reading the diagnostics log in tests: TEMP is pointed at a fresh folder and
// the lines written there are read back.
#pragma once

#include <string>
#include <vector>

namespace testhost {

// Points TEMP (the log folder) at a fresh folder under the test temp folder
// (TANDRELL_TEST_TMP) and returns it.
std::string freshLogFolder(const std::string& name);
// The lines of the log file that TEMP names now.
std::vector<std::string> logLines();
// How many lines start with the prefix.
int countLines(const std::string& prefix);

}  // namespace testhost

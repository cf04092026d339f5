/*
 * Writes log lines under one mutex, opening and closing the file for each so that no line waits in
 * a buffer.
 */
#include "runtime/log.h"

#include <cstdio>
#include <mutex>

#include "platform/os/os.h"

namespace lume {

namespace {
struct LogState {
  std::mutex mutex;
  int logCount = 0;
};
LogState& logState() {
  static LogState s;
  return s;
}
}  // namespace

std::string logPath() {
  std::string folder = os::getEnv("TEMP").value_or(".");
  return folder + "/TandrellFX_log.txt";
}

void logLine(const std::string& line) {
  LogState& s = logState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.logCount > 3000) return;
  std::FILE* f = os::openFile(logPath(), s.logCount == 0 ? "w" : "a");
  if (!f) return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
  // Counted only after a write, so a failed first open leaves the truncating "w" to the next call.
  ++s.logCount;
}

}  // namespace lume

/*
 * Gives a test its own log by redirecting TEMP, then rereads the whole file on every query.
 */
#include "testhost/test_log.h"

#include <cstdio>

#include "platform/os/os.h"
#include "runtime/log.h"

namespace testhost {

std::string freshLogFolder(const std::string& name) {
  const std::string base = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp");
  os::makeFolder(base);
  const std::string dir = base + "/" + name;
  os::makeFolder(dir);
  // The folder may remain from an earlier run, whose lines would otherwise be counted again.
  std::remove((dir + "/TandrellFX_log.txt").c_str());
  os::setEnv("TEMP", dir.c_str());
  return dir;
}

std::vector<std::string> logLines() {
  std::vector<std::string> lines;
  std::FILE* f = os::openFile(lume::logPath(), "r");
  // A log that can't be opened reads as empty, so countLines returns 0.
  if (!f) return lines;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    lines.push_back(s);
  }
  std::fclose(f);
  return lines;
}

int countLines(const std::string& prefix) {
  int n = 0;
  // Searching back from position 0 matches only at the start: "ab" counts "abc", not "cab".
  for (const std::string& l : logLines())
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}

}  // namespace testhost

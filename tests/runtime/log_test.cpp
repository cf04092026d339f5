// The log keeps one line count per process, so the whole life of a log is
// walked through in one test: this file is its own test program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os/os.h"
#include "runtime/log.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
  // Binary mode keeps line ends as they stand in the file, so the comparisons see the exact bytes.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path scratchFolder(const char* name) {
  // An unset or empty variable falls back to a folder under the system's temporary directory.
  const auto base = os::getEnv("TANDRELL_TEST_TMP");
  fs::path dir = base && !base->empty() ? fs::path(*base) : fs::temp_directory_path() / "tandrell-test";
  dir /= name;
  // Deletes whatever an earlier run left under this name, so each run starts with an empty folder.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace

TEST(Log, PathFollowsTempAtEveryLine) {
  const auto saved = os::getEnv("TEMP");
  // Unset and empty are different cases: unset gives the current folder, empty leaves just the
  // slash before the file name.
  os::setEnv("TEMP", nullptr);
  EXPECT_EQ(lume::logPath(), "./TandrellFX_log.txt");
  os::setEnv("TEMP", "");
  EXPECT_EQ(lume::logPath(), "/TandrellFX_log.txt");
  os::setEnv("TEMP", "/some/folder");
  EXPECT_EQ(lume::logPath(), "/some/folder/TandrellFX_log.txt");
  os::setEnv("TEMP", saved ? saved->c_str() : nullptr);
}

TEST(Log, FirstWrittenLineTruncatesThenAppendsUpTo3001Lines) {
  const fs::path dir = scratchFolder("log");
  const fs::path file = dir / "TandrellFX_log.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before the log
  // opens the file.
  std::ofstream(file) << "left by an earlier run\n";

  // A line whose file cannot be opened is lost and not counted.
  const std::string missing = (dir / "missing" / "deeper").string();
  os::setEnv("TEMP", missing.c_str());
  lume::logLine("lost");
  EXPECT_FALSE(fs::exists(dir / "missing"));

  os::setEnv("TEMP", dir.string().c_str());
  EXPECT_EQ(readAll(file), "left by an earlier run\n") << "nothing is touched before the first written line";
  lume::logLine("first");
  EXPECT_EQ(readAll(file), "first\n") << "the first written line still truncates";
  lume::logLine("two\nlines");
  // The explicit length keeps the zero byte in the string; the log writes only what stands before
  // it.
  lume::logLine(std::string("cut\0off", 7));
  EXPECT_EQ(readAll(file), "first\ntwo\nlines\ncut\n");

  // A call counts once even with a newline in its text. Three calls have been written so far, so i
  // = 3 is the 4th and i = 3000 the 3001st.
  for (int i = 3; i < 3001; ++i) lume::logLine("line " + std::to_string(i));
  std::string text = readAll(file);
  EXPECT_EQ(text.substr(text.size() - 10), "line 3000\n") << "the 3001st call writes its line";
  lume::logLine("dropped");
  lume::logLine("dropped");
  EXPECT_EQ(readAll(file), text) << "later calls write nothing";
  fs::remove_all(dir);
}

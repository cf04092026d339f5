// The operating-system layer, run on Linux and, from the Windows cross build,
// under wine: texts are UTF-8 on both sides, whatever the system takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/os/os.h"

namespace {

#if defined(_WIN32)
const char* const kSystemLibrary = "kernel32.dll";
const char* const kSystemSymbol = "GetTickCount";
#else
const char* const kSystemLibrary = "libc.so.6";
const char* const kSystemSymbol = "getpid";
#endif

// A folder of this process under the test temp folder (TANDRELL_TEST_TMP), or
// under the system's temporary folder when that is not set: never the
// working folder, which may be a source tree.
std::string scratchFolder() {
  std::string base = os::getEnv("TANDRELL_TEST_TMP").value_or(std::filesystem::temp_directory_path().string());
  os::makeFolder(base);
  base += "/platform_" + std::to_string(os::processId());
  EXPECT_TRUE(os::makeFolder(base)) << base;
  std::string dir = base + "/os_test_\xC3\xA4\xC3\xB6\xE2\x82\xAC";  // "äö€"
  EXPECT_TRUE(os::makeFolder(dir)) << dir;
  return dir;
}

std::string readAll(const std::string& path) {
  std::FILE* f = os::openFile(path, "rb");
  if (!f) return "<missing>";
  std::string s;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

TEST(OsEnvironment, SetReadAndRemove) {
  const char* name = "TANDRELL_OS_TEST_VAR";
  os::setEnv(name, nullptr);
  EXPECT_FALSE(os::getEnv(name).has_value());

  os::setEnv(name, "C:\\Users\\J\xC3\xBCrgen\\Temp");  // "Jürgen": non-ASCII survives the round trip
  EXPECT_EQ(os::getEnv(name).value_or("<unset>"), "C:\\Users\\J\xC3\xBCrgen\\Temp");

  const std::string longValue(5000, 'x');  // past any first-guess buffer
  os::setEnv(name, longValue.c_str());
  EXPECT_EQ(os::getEnv(name).value_or("<unset>"), longValue);

  os::setEnv(name, "");  // set, but empty, is not the same as unset
  ASSERT_TRUE(os::getEnv(name).has_value());
  EXPECT_EQ(*os::getEnv(name), "");

  os::setEnv(name, nullptr);
  EXPECT_FALSE(os::getEnv(name).has_value());
  EXPECT_FALSE(os::getEnv("").has_value());
}

TEST(OsFiles, WideNamesWriteReadAndExist) {
  const std::string dir = scratchFolder();
  const std::string path = dir + "/d\xC3\xA9j\xC3\xA0.bin";  // "déjà.bin"
  std::remove(path.c_str());

  std::FILE* f = os::openFile(path, "wb");
  ASSERT_NE(f, nullptr) << path;
  const std::string data("a\0b\r\nc", 6);  // binary mode keeps every byte
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  std::fclose(f);

  EXPECT_TRUE(os::fileExists(path));
  EXPECT_EQ(readAll(path), data);

  f = os::openFile(path, "a");
  ASSERT_NE(f, nullptr);
  std::fputs("z", f);
  std::fclose(f);
  EXPECT_EQ(readAll(path), data + "z");

  EXPECT_FALSE(os::fileExists(dir + "/missing.bin"));
  EXPECT_FALSE(os::fileExists(""));
  EXPECT_EQ(os::openFile(dir + "/no/such/folder/x.txt", "w"), nullptr);
}

TEST(OsFiles, MakeFolderReportsWhetherAFolderIsThere) {
  const std::string dir = scratchFolder();
  const std::string sub = dir + "/sub";
  EXPECT_TRUE(os::makeFolder(sub));
  EXPECT_TRUE(os::makeFolder(sub)) << "an existing folder is success";
  EXPECT_TRUE(os::fileExists(sub));

  EXPECT_FALSE(os::makeFolder(dir + "/a/b/c")) << "one level only";
  EXPECT_FALSE(os::makeFolder(""));

  const std::string file = dir + "/plain.txt";
  std::FILE* f = os::openFile(file, "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(os::makeFolder(file)) << "a file of that name is no folder";
}

TEST(OsLibraries, LoadByNameFindSymbolsAndReportFailures) {
  os::Library lib = os::loadLibrary(kSystemLibrary);
  ASSERT_NE(lib, nullptr) << os::lastLoaderError();
  EXPECT_NE(os::loadedLibrary(kSystemLibrary), nullptr);
  void* sym = os::findSymbol(lib, kSystemSymbol);
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(os::findSymbol(lib, "TandrellNoSuchSymbol"), nullptr);
  EXPECT_EQ(os::findSymbol(nullptr, kSystemSymbol), nullptr);

  // The library's own file, found from an address inside it, loads by full path
  // as the same library.
  const std::string path = os::modulePathOf(sym);
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(os::fileExists(path)) << path;
  os::Library again = os::loadLibrary(path.c_str());
  EXPECT_EQ(again, lib) << path;
  os::closeLibrary(again);
  os::closeLibrary(lib);

  EXPECT_EQ(os::loadLibrary("TandrellFX_no_such_library.dll"), nullptr);
  EXPECT_FALSE(os::lastLoaderError().empty());
  EXPECT_EQ(os::loadedLibrary("TandrellFX_no_such_library.dll"), nullptr);
  EXPECT_EQ(os::loadLibrary(""), nullptr);
  EXPECT_EQ(os::loadLibrary(nullptr), nullptr);
  os::closeLibrary(nullptr);
}

TEST(OsModules, OwnFileAndFolder) {
  const std::string self = os::modulePathOf(reinterpret_cast<const void*>(&scratchFolder));
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(os::fileExists(self)) << self;
#if defined(_WIN32)
  EXPECT_EQ(self.substr(self.size() - 4), ".exe") << self;
  EXPECT_EQ(self[1], ':') << "a full path: " << self;
#endif
  const std::string folder = os::folderOf(self);
  EXPECT_LT(folder.size(), self.size());
  EXPECT_TRUE(os::fileExists(folder)) << folder;
}

TEST(OsModules, FolderOfCutsAtTheLastSeparator) {
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Adobe\\Plug-ins\\TandrellFX_KAIROS.aex", "C:\\Program Files\\Adobe\\Plug-ins"},
      {"/usr/lib/x.so", "/usr/lib"},
      {"C:/mixed\\sep/file", "C:/mixed\\sep"},
      {"bare.aex", "."},
      {"", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(os::folderOf(c.path), c.folder) << c.path;
}

TEST(OsSystem, ThreadsAndClock) {
  EXPECT_GT(os::hardwareThreads(), 0u);
  // The cores this process may use: at least one, never more than the machine's.
  EXPECT_GE(os::allowedCores(), 1u);
  EXPECT_LE(os::allowedCores(), os::hardwareThreads());
  const double a = os::nowSeconds();
  const double b = os::nowSeconds();
  EXPECT_LE(a, b);
}

TEST(OsSystem, ZeroPagesReadAsZeroAndTakeWrites) {
  for (size_t bytes : {(size_t)1, (size_t)4096 + 3, (size_t)48 << 20}) {
    auto* p = static_cast<unsigned char*>(os::zeroPages(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    size_t nonZero = 0;
    for (size_t i = 0; i < bytes; i += 4093) nonZero += p[i] != 0;
    EXPECT_EQ(nonZero + (p[bytes - 1] != 0), 0u) << bytes;
    p[0] = 7;
    EXPECT_EQ(p[0], 7) << bytes;
    p[bytes - 1] = 9;
    EXPECT_EQ(p[bytes - 1], 9) << bytes;
    os::freePages(p, bytes);
  }
}

}  // namespace

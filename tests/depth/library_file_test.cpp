// The look at a runtime library file before it is loaded: whole libraries of
// both formats pass, files cut anywhere are truncated, other files are no
// library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ort/library_file.h"
#include "tests/depth/depth_case.h"

using ort::LibraryFile;
using ort::LibraryFormat;

namespace {

namespace fs = std::filesystem;

// Writes the low n bytes of v at offset `at`, lowest byte first, and grows the string with zeros
// when the field lies past its end. For example, put(b, 0x3c, 0x80, 4) stores 80 00 00 00. The
// shift stays below 64 bits as long as n is at most 8.
void put(std::string& b, size_t at, uint64_t v, int n) {
  if (b.size() < at + (size_t)n) b.resize(at + (size_t)n, '\0');
  for (int k = 0; k < n; ++k) b[at + (size_t)k] = (char)(v >> (8 * k));
}

// A 64-bit ELF file: header, two loaded segments and a note, the section
// header table at 4000; the last loaded segment ends at 3500 or at `lastEnd`.
std::string elfFile(uint64_t lastEnd = 3500) {
  std::string b(64, '\0');
  b[0] = 0x7f, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = 2, b[5] = 1, b[6] = 1;
  put(b, 16, 3, 2);      // a shared object
  put(b, 32, 64, 8);     // program headers right after the header
  put(b, 40, 4000, 8);   // section headers at the end
  put(b, 52, 64, 2);
  put(b, 54, 56, 2);
  put(b, 56, 3, 2);      // three program headers, one of them not loaded
  put(b, 58, 64, 2);
  put(b, 60, 5, 2);
  // By default the note, listed second, ends later in the file than the loaded segment listed
  // last, so table order is not file order.
  const uint64_t segments[3][3] = {{1, 0, 1500}, {4, 3800, 4000}, {1, 2000, lastEnd}};  // type, offset, end
  for (int i = 0; i < 3; ++i) {
    put(b, 64 + 56 * (size_t)i, segments[i][0], 4);
    put(b, 64 + 56 * (size_t)i + 8, segments[i][1], 8);
    put(b, 64 + 56 * (size_t)i + 32, segments[i][2] - segments[i][1], 8);
  }
  // The section header table ends at 4000 + 5 * 64 = 4320, which is the default file size. With
  // lastEnd at 6000 the segment reaches further and sets the size instead.
  b.resize(std::max<uint64_t>(4000 + 5 * 64, lastEnd), 'x');
  return b;
}

// A PE32+ file: headers of 0x400 bytes, two sections, and a certificate table last when signed.
std::string peFile(bool signed_ = true) {
  std::string b(64, '\0');
  b[0] = 'M', b[1] = 'Z';
  put(b, 0x3c, 0x80, 4);
  // The 4-byte signature and the 20-byte file header come first, which puts the optional header at
  // 0x98.
  const size_t pe = 0x80, opt = pe + 24;
  b.resize(pe, '\0');
  // The explicit length keeps the two zero bytes, which a plain literal would lose. The append
  // lands at 0x80 because the string was padded to exactly that length.
  b += std::string("PE\0\0", 4);
  put(b, pe + 4, 0x8664, 2);
  put(b, pe + 6, 2, 2);    // sections
  put(b, pe + 20, 240, 2); // optional header with 16 directories
  put(b, opt, 0x20b, 2);
  put(b, opt + 60, 0x400, 4);
  put(b, opt + 108, 16, 4);
  if (signed_) {
    put(b, opt + 112 + 4 * 8, 0x3000, 4);  // certificates: a file offset and a size
    put(b, opt + 112 + 4 * 8 + 4, 0x200, 4);
  }
  // The optional header's 240 bytes are 112 of fixed fields plus 16 directories of 8 bytes, so the
  // section table starts at 0x188.
  const size_t table = opt + 240;
  const uint32_t sections[2][2] = {{0x400, 0x1000}, {0x1400, 0x1c00}};  // raw offset, raw size
  for (int i = 0; i < 2; ++i) {
    put(b, table + 40 * (size_t)i + 16, sections[i][1], 4);
    put(b, table + 40 * (size_t)i + 20, sections[i][0], 4);
  }
  // The second section ends at 0x1400 + 0x1c00 = 0x3000, and the certificates add 0x200 bytes
  // after it.
  b.resize(signed_ ? 0x3200 : 0x3000, 'x');
  return b;
}

struct LibraryFileTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // An empty variable counts as unset. The test's name is part of the path, so the two tests do
    // not write to the same file.
    const auto base = os::getEnv("TANDRELL_TEST_TMP");
    dir = (base && !base->empty() ? fs::path(*base) : fs::temp_directory_path()) / "library_file" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
  }
  // Every call uses the same file name, so the result describes the bytes of this call and the
  // file is replaced by the next one.
  LibraryFile check(const std::string& bytes, LibraryFormat format) {
    const fs::path p = dir / "lib";
    depthtest::writeFile(p, bytes);
    return ort::checkLibraryFile(p.string(), format);
  }
};

}  // namespace

TEST_F(LibraryFileTest, WholeCutAndForeignFiles) {
  struct Row {
    const char* what;
    std::string bytes;
    LibraryFormat format;
    LibraryFile::State state;
    uint64_t declared;  // kTruncated, kComplete
  };
  // The longer ELF is cut at 5000, beyond its section table's end at 4320, so that row passes only
  // if segment ends are counted too.
  const std::string elf = elfFile(), elfSegmentLast = elfFile(6000), pe = peFile(), unsignedPe = peFile(false);
  // A cut file is expected to declare what its remaining headers can tell. 100 bytes of the ELF
  // keep the whole header, which already gives 4320, while 40 bytes do not, leaving just the
  // header's own 64. In the same way 0x1a0 bytes of the PE still hold the certificate entry,
  // giving 0x3200, but 0x100 bytes end inside the optional header, so the end of that header, 392,
  // is expected.
  const Row rows[] = {
      {"whole ELF", elf, LibraryFormat::kElf64, LibraryFile::kComplete, elf.size()},
      {"ELF with more after its parts", elf + "tail", LibraryFormat::kElf64, LibraryFile::kComplete, elf.size()},
      {"ELF cut by one byte", elf.substr(0, elf.size() - 1), LibraryFormat::kElf64, LibraryFile::kTruncated, elf.size()},
      {"ELF cut in a segment", elf.substr(0, 1000), LibraryFormat::kElf64, LibraryFile::kTruncated, elf.size()},
      {"ELF cut in its program headers", elf.substr(0, 100), LibraryFormat::kElf64, LibraryFile::kTruncated,
       elf.size()},
      {"ELF cut in its last segment", elfSegmentLast.substr(0, 5000), LibraryFormat::kElf64, LibraryFile::kTruncated,
       6000},
      {"ELF cut in its header", elf.substr(0, 40), LibraryFormat::kElf64, LibraryFile::kTruncated, 64},
      {"whole PE", pe, LibraryFormat::kPe, LibraryFile::kComplete, pe.size()},
      {"PE cut in its certificates", pe.substr(0, 0x3100), LibraryFormat::kPe, LibraryFile::kTruncated, pe.size()},
      {"PE cut in a section", pe.substr(0, 0x2000), LibraryFormat::kPe, LibraryFile::kTruncated, pe.size()},
      {"unsigned PE", unsignedPe, LibraryFormat::kPe, LibraryFile::kComplete, 0x3000},
      {"unsigned PE cut in its last section", unsignedPe.substr(0, 0x2000), LibraryFormat::kPe,
       LibraryFile::kTruncated, 0x3000},
      {"PE cut in its section table", pe.substr(0, 0x1a0), LibraryFormat::kPe, LibraryFile::kTruncated, pe.size()},
      {"PE cut in its optional header", pe.substr(0, 0x100), LibraryFormat::kPe, LibraryFile::kTruncated,
       0x80 + 24 + 240},
      {"PE cut in its DOS header", pe.substr(0, 30), LibraryFormat::kPe, LibraryFile::kTruncated, 64},
      {"text", "not a library", LibraryFormat::kElf64, LibraryFile::kNotALibrary, 0},
      {"empty", "", LibraryFormat::kPe, LibraryFile::kNotALibrary, 0},
      {"a PE where ELF is asked for", pe, LibraryFormat::kElf64, LibraryFile::kNotALibrary, 0},
      {"an ELF where PE is asked for", elf, LibraryFormat::kPe, LibraryFile::kNotALibrary, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const LibraryFile f = check(row.bytes, row.format);
    EXPECT_EQ(f.state, row.state);
    EXPECT_EQ(f.size, row.bytes.size());
    // The zeros in the rows for foreign files are placeholders and are not compared.
    if (row.state != LibraryFile::kNotALibrary) {
      EXPECT_EQ(f.declared, row.declared);
    }
  }
  // A path with no file has a state of its own, unlike the empty file above, which is no library.
  EXPECT_EQ(ort::checkLibraryFile((dir / "nothing here").string()).state, LibraryFile::kMissing);

  // The texts the loader logs.
  LibraryFile f = check(elf.substr(0, 1000), LibraryFormat::kElf64);
  EXPECT_EQ(ort::libraryProblem(f, "lib.so"), "lib.so is truncated (1000 of 4320 bytes)");
  f = check("text", LibraryFormat::kElf64);
  EXPECT_EQ(ort::libraryProblem(f, "lib.so"), "lib.so is not a library");
  // A complete library gives an empty text.
  EXPECT_EQ(ort::libraryProblem(check(elf, LibraryFormat::kElf64), "lib.so"), "");
}

// Libraries as the linkers make them: whole, and cut short anywhere.
TEST_F(LibraryFileTest, BuiltLibraries) {
  struct Lib {
    std::string path;
    LibraryFormat format;
  };
  std::vector<Lib> libs = {{ORT_FAKE_LIB, LibraryFormat::kElf64}};
#ifdef ORT_WINDOWS_LIB
  // The PE format is tried on a linked library only in builds that define this path.
  libs.push_back({ORT_WINDOWS_LIB, LibraryFormat::kPe});
#endif
  for (const Lib& lib : libs) {
    SCOPED_TRACE(lib.path);
    const std::string bytes = depthtest::readFile(lib.path);
    // Keeps the 4096-byte cut below a real cut; a smaller library would pass through it whole.
    ASSERT_GT(bytes.size(), 4096u);
    const LibraryFile whole = ort::checkLibraryFile(lib.path, lib.format);
    EXPECT_EQ(whole.state, LibraryFile::kComplete);
    EXPECT_LE(whole.declared, bytes.size());
    // The cut by one byte requires the declared parts to reach the library's very last byte. The
    // cuts are written to the test's own folder, so the built library stays untouched.
    for (size_t cut : {bytes.size() - 1, bytes.size() * 9 / 10, bytes.size() / 2, (size_t)4096}) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(check(bytes.substr(0, cut), lib.format).state, LibraryFile::kTruncated);
    }
  }
}

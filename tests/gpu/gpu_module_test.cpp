// The GPU module images carried in the plug-in: every registered kernel must be
// an entry of the PTX and of each cubin, taking exactly one parameter, its
// argument record, of the record's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gpu/gpu_images.h"
#include "runtime/registry.h"

namespace {

// ---- PTX text ----

struct PtxModule {
  std::vector<std::string> header;            // the first three directives
  std::map<std::string, std::vector<std::string>> entries;  // name -> parameter declarations
};

// Text made only of blanks gives an empty string. Carriage returns are stripped too, so CRLF line
// ends do not reach the comparisons.
std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Reads the text in two independent passes: the first takes leading directives line by line, the
// second searches the whole text for kernel entries. It checks nothing itself; the tests judge
// what it collected.
PtxModule parsePtx(const std::string& text) {
  PtxModule m;
  size_t pos = 0;
  while (m.header.size() < 3 && pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(text.substr(pos, end - pos));
    // Only lines starting with a dot count, so comments and blank lines ahead of the directives
    // are skipped.
    if (!line.empty() && line[0] == '.') m.header.push_back(line);
    pos = end + 1;
  }
  const std::string tag = ".visible .entry ";
  for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    const size_t open = text.find('(', at), close = text.find(')', at);
    // An entry without a complete parameter list ends the search, but the entries found before it
    // are kept.
    if (open == std::string::npos || close == std::string::npos || close < open) break;
    const std::string name = trim(text.substr(at + tag.size(), open - at - tag.size()));
    // Indexing creates the entry even when its list turns out empty, so a kernel without
    // parameters is still recorded as present.
    std::vector<std::string>& params = m.entries[name];
    const std::string list = text.substr(open + 1, close - open - 1);
    size_t p = 0;
    // The bound includes the end so that the last piece is handled like the others. For "a, b" the
    // cuts are at 1 and at the end, 4; p then becomes 5 and the loop stops.
    while (p <= list.size()) {
      size_t comma = list.find(',', p);
      if (comma == std::string::npos) comma = list.size();
      const std::string one = trim(list.substr(p, comma - p));
      if (!one.empty()) params.push_back(one);
      p = comma + 1;
    }
  }
  return m;
}

// How often each instruction (its opcode with every modifier, such as
// "div.approx.ftz.f32") occurs in a PTX text.
std::map<std::string, int> instructionCounts(const std::string& text) {
  std::map<std::string, int> counts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    // A guarded instruction such as "@%p1 bra" has its predicate dropped so that the opcode comes
    // first. With no blank on the line, min turns npos into the line length and nothing remains.
    if (!line.empty() && line[0] == '@') line = trim(line.substr(std::min(line.size(), line.find_first_of(" \t"))));
    // Directives, labels starting with $, comments and braces do not begin with a lower-case
    // letter, so this test leaves them out.
    if (line.empty() || !std::islower((unsigned char)line[0])) continue;
    // The semicolon is a stop as well, so "ret;" counts as "ret". Modifiers stay in the key, which
    // keeps "add.f32" and "add.ftz.f32" apart.
    ++counts[line.substr(0, line.find_first_of(" \t;"))];
  }
  return counts;
}

// The string is built up to the first NUL, so the image must be NUL-terminated. A missing image
// gives an empty text.
std::string ptxText(const lume::gpu::Image& img) {
  return img.data ? std::string(reinterpret_cast<const char*>(img.data)) : std::string();
}

// Single-precision arithmetic without flush-to-zero: what a build without
// fast approximate arithmetic writes for the kernels' own sums and quotients.
const char* const kPlainArithmetic[] = {"add.f32", "sub.f32", "mul.f32", "div.rn.f32", "div.full.f32",
                                        "div.approx.f32", "sqrt.rn.f32", "sqrt.approx.f32", "rcp.rn.f32"};

// ---- cubin (ELF64) ----

template <class T>
T read(const std::vector<uint8_t>& b, size_t off) {
  // A read past the end yields zero instead of touching memory outside the image. Copying with
  // memcpy also allows fields at unaligned offsets; the bytes are taken in the host's order.
  T v{};
  if (off + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + off, sizeof(T));
  return v;
}

struct CubinParam {
  uint16_t ordinal = 0, offset = 0;
  uint32_t size = 0;
};

struct CubinKernel {
  bool globalFunction = false;  // a global FUNC symbol in .text.<name>
  std::vector<CubinParam> params;              // one per parameter-info attribute
  // Optional keeps an absent attribute apart from one that states a size of zero.
  std::optional<uint32_t> paramBankSize;       // the kernel's parameter bank size
  std::optional<uint32_t> paramBankRecordSize; // size given with the bank's placement
};

struct Cubin {
  bool valid = false;
  std::string error;
  std::map<std::string, CubinKernel> kernels;
};

// Attributes of the per-kernel info sections, as nvcc writes them: one byte
// of format, one of attribute id, then a 16-bit value (formats 1 to 3) or a
// 16-bit byte count followed by that many bytes (format 4).
constexpr uint8_t kFormatSized = 0x04;
constexpr uint8_t kAttrParamBank = 0x0a;      // symbol, bank offset, bank size
constexpr uint8_t kAttrParamInfo = 0x17;      // one per parameter: index, ordinal, offset, size << 18
constexpr uint8_t kAttrParamBankSize = 0x19;  // total parameter bytes

// Walks the attributes from off to off + size and adds what it recognises to k. On failure it sets
// error and returns false, and anything already added to k stays there.
bool parseInfo(const std::vector<uint8_t>& b, size_t off, size_t size, CubinKernel& k, std::string& error) {
  size_t p = off;
  const size_t end = off + size;
  while (p + 4 <= end) {
    const uint8_t format = b[p], attr = b[p + 1];
    const uint16_t value = read<uint16_t>(b, p + 2);
    size_t len = 4;
    if (format == kFormatSized) {
      // For the sized format, value is the payload length after the 4-byte head. A parameter
      // record with 12 payload bytes is thus 16 long: index at p + 4, ordinal at p + 8, offset at
      // p + 10 and the size word at p + 12.
      len += value;
      if (p + len > end) return error = "attribute runs past its section", false;
      if (attr == kAttrParamInfo && value >= 12) {
        CubinParam q;
        q.ordinal = read<uint16_t>(b, p + 8);
        q.offset = read<uint16_t>(b, p + 10);
        // The size sits in the upper 14 bits and the shift drops the other fields: a 64-byte
        // parameter with the low bits clear is stored as 0x01000000.
        q.size = read<uint32_t>(b, p + 12) >> 18;
        k.params.push_back(q);
      } else if (attr == kAttrParamBank && value >= 8) {
        k.paramBankRecordSize = read<uint16_t>(b, p + 10);
      }
    } else if (format >= 1 && format <= 3) {
      // These formats have no payload, so the size is the 16-bit value itself.
      if (attr == kAttrParamBankSize) k.paramBankSize = value;
    } else {
      return error = "unknown attribute format " + std::to_string(format), false;
    }
    p += len;
  }
  // One to three bytes left over are too few for another head and end the loop early, which is
  // reported as an error.
  if (p != end) return error = "attribute list does not fill its section", false;
  return true;
}

// Parses in dependent steps: header, section table, section names, per-kernel info, then symbols.
// Each step relies on the bounds checked before it, and the first failure returns with error set
// and valid still false.
Cubin parseCubin(const std::vector<uint8_t>& b) {
  Cubin c;
  // An ELF64 header is 64 bytes long, so after this check the fixed header offsets below are
  // inside the image.
  if (b.size() < 64 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0) return c.error = "not an ELF image", c;
  if (b[4] != 2 || b[5] != 1) return c.error = "not a little-endian ELF64 image", c;
  if (read<uint16_t>(b, 0x12) != 190) return c.error = "not a CUDA ELF image", c;
  const uint64_t shoff = read<uint64_t>(b, 0x28);
  const uint16_t shentsize = read<uint16_t>(b, 0x3a), shnum = read<uint16_t>(b, 0x3c),
                 shstrndx = read<uint16_t>(b, 0x3e);
  // Requiring shstrndx below shnum also rejects an image with no sections, since no index is below
  // zero.
  if (shentsize != 64 || shoff + (uint64_t)shnum * 64 > b.size() || shstrndx >= shnum)
    return c.error = "bad section table", c;
  struct Section {
    std::string name;
    uint32_t type, link;
    uint64_t offset, size, entsize;
  };
  std::vector<Section> sec(shnum);
  for (uint16_t i = 0; i < shnum; ++i) {
    const size_t h = shoff + (size_t)i * 64;
    // The name is left empty for now: it lives in the section-name table, whose own offset is
    // known only once the table has been read. A later loop fills it in.
    sec[i] = {std::string(), read<uint32_t>(b, h + 4), read<uint32_t>(b, h + 40), read<uint64_t>(b, h + 24),
              read<uint64_t>(b, h + 32), read<uint64_t>(b, h + 56)};
    // A section without file contents may state a size that goes past the image, so it is exempt
    // from the bounds check.
    if (sec[i].type != 8 /* no bits */ && sec[i].offset + sec[i].size > b.size())
      return c.error = "section past the end", c;
  }
  // Reads up to the NUL or the end of the table, whichever comes first, so an unterminated last
  // string cannot run into the next section.
  auto stringAt = [&](const Section& table, uint32_t off) {
    std::string s;
    for (size_t p = table.offset + off; p < table.offset + table.size && b[p]; ++p) s += (char)b[p];
    return s;
  };
  for (uint16_t i = 0; i < shnum; ++i)
    sec[i].name = stringAt(sec[shstrndx], read<uint32_t>(b, shoff + (size_t)i * 64));

  // The trailing dot matters: what follows it is the kernel name, and a section named just
  // ".nv.info" does not match.
  const std::string infoPrefix = ".nv.info.";
  for (const Section& s : sec)
    if (s.name.compare(0, infoPrefix.size(), infoPrefix) == 0 &&
        !parseInfo(b, s.offset, s.size, c.kernels[s.name.substr(infoPrefix.size())], c.error))
      return c;
  for (const Section& s : sec) {
    // link is the index of the string table that holds the symbol names, so it must be a valid
    // section before it is used below.
    if (s.type != 2 /* symbol table */ || s.entsize != 24 || s.link >= shnum) continue;
    for (uint64_t p = s.offset; p + 24 <= s.offset + s.size; p += 24) {
      const uint8_t info = b[p + 4];
      const uint16_t shndx = read<uint16_t>(b, p + 6);
      const std::string name = stringAt(sec[s.link], read<uint32_t>(b, p));
      // The low four bits hold the symbol type (2 is a function) and the high four its binding (1
      // is global), so a match is 0x12.
      const bool globalFunc = (info & 0xf) == 2 && (info >> 4) == 1;
      // The symbol must also be defined in the text section of its own name. Indexing adds a
      // kernel that had no info section, which later shows up as one with zero parameters.
      if (globalFunc && shndx < shnum && sec[shndx].name == ".text." + name) c.kernels[name].globalFunction = true;
    }
  }
  c.valid = true;
  return c;
}

std::vector<uint8_t> bytesOf(const lume::gpu::Image& img) {
  return img.data ? std::vector<uint8_t>(img.data, img.data + img.size) : std::vector<uint8_t>();
}

// Checks both directions: each registered kernel is in the cubin with its record as sole
// parameter, and the cubin holds no kernel unknown to the registry. The ASSERT leaves only this
// helper, so the caller carries on.
void expectKernelsIn(const Cubin& c, const char* what) {
  ASSERT_TRUE(c.valid) << what << ": " << c.error;
  for (const auto& [name, size] : lume::kernelRecordSizes()) {
    SCOPED_TRACE(std::string(what) + " " + name);
    auto it = c.kernels.find(name);
    if (it == c.kernels.end()) {
      ADD_FAILURE() << "no info section";
      continue;
    }
    const CubinKernel& k = it->second;
    EXPECT_TRUE(k.globalFunction) << "no global function symbol";
    // The count is checked before params[0] is read, and continue lets the remaining kernels still
    // be reported.
    if (k.params.size() != 1u) {
      ADD_FAILURE() << "a kernel takes exactly its record, not " << k.params.size() << " parameters";
      continue;
    }
    EXPECT_EQ(k.params[0].ordinal, 0u);
    EXPECT_EQ(k.params[0].offset, 0u);
    EXPECT_EQ(k.params[0].size, size);
    // Comparing optionals makes an absent attribute an ordinary failure, where reading its value
    // could throw.
    EXPECT_EQ(k.paramBankSize, std::optional<uint32_t>((uint32_t)size));
    EXPECT_EQ(k.paramBankRecordSize, std::optional<uint32_t>((uint32_t)size));
  }
  for (const auto& [name, k] : c.kernels)
    EXPECT_EQ(lume::kernelRegistry().count(name), 1u) << what << ": " << name << " has no CPU body";
}

}  // namespace

TEST(GpuModule, EveryKernelHasItsRecordSize) {
  const lume::KernelRegistry& reg = lume::kernelRegistry();
  const lume::KernelRecordSizes& sizes = lume::kernelRecordSizes();
  ASSERT_FALSE(reg.empty());
  for (const auto& [name, fn] : reg) {
    auto it = sizes.find(name);
    ASSERT_NE(it, sizes.end()) << name << " was registered without its record size";
    EXPECT_GE(it->second, 8u) << name << ": a record starts with width and height";
    EXPECT_EQ(it->second % 8, 0u) << name << ": records are 8-byte aligned";
  }
  // Each registered name was found above, so equal counts mean that neither table has a name the
  // other lacks.
  EXPECT_EQ(sizes.size(), reg.size());
}

TEST(GpuModule, PtxDeclaresItsTargetAndEveryKernel) {
  const lume::gpu::Image img = lume::gpu::mainPtx();
  ASSERT_NE(img.data, nullptr);
  ASSERT_GT(img.size, 1u);
  EXPECT_EQ(img.data[img.size - 1], 0) << "the PTX text is NUL-terminated";
  const std::string text(reinterpret_cast<const char*>(img.data));
  // The text was built up to its first NUL, so a NUL in the middle would make it shorter than the
  // image.
  EXPECT_EQ(text.size(), img.size - 1) << "no NUL inside the text";
  const PtxModule m = parsePtx(text);
  EXPECT_EQ(m.header, (std::vector<std::string>{".version 8.7", ".target sm_75", ".address_size 64"}));
  for (const auto& [name, size] : lume::kernelRecordSizes()) {
    auto it = m.entries.find(name);
    if (it == m.entries.end()) {
      ADD_FAILURE() << name << " is no entry of the PTX";
    } else {
      // The whole declaration is compared, so alignment, type, name and size must all agree. A
      // kernel k with a 64-byte record needs exactly ".param .align 8 .b8 k_param_0[64]".
      EXPECT_EQ(it->second, std::vector<std::string>{".param .align 8 .b8 " + name + "_param_0[" +
                                                     std::to_string(size) + "]"})
          << name << " takes exactly its record";
    }
  }
  for (const auto& [name, params] : m.entries)
    EXPECT_EQ(lume::kernelRegistry().count(name), 1u) << name << " has no CPU body";
}

// The main module computes with flush-to-zero single precision and
// approximate division, square root, sine, cosine, exponent and logarithm.
TEST(GpuModule, TheMainModuleUsesFastApproximateArithmetic) {
  const std::map<std::string, int> n = instructionCounts(ptxText(lume::gpu::mainPtx()));
  for (const char* op : {"add.ftz.f32", "mul.ftz.f32", "fma.rn.ftz.f32", "div.approx.ftz.f32", "sqrt.approx.ftz.f32",
                         "sin.approx.ftz.f32", "cos.approx.ftz.f32", "ex2.approx.ftz.f32", "lg2.approx.ftz.f32"})
    EXPECT_GT(n.count(op) ? n.at(op) : 0, 0) << op;
  // The keys are complete opcodes, so a plain form is found only if it occurs without the flush
  // modifier. The map is const, hence count and at instead of indexing.
  for (const char* op : kPlainArithmetic) EXPECT_EQ(n.count(op), 0u) << op << " x " << (n.count(op) ? n.at(op) : 0);
}

// The transition module: flush-to-zero, approximate division (by 1023 and 3)
// and fused multiply-add. The host-conversion module only moves and converts
// values, exactly.
TEST(GpuModule, TheTransitionModuleFlushesAndDividesApproximately) {
  const std::map<std::string, int> n = instructionCounts(ptxText(lume::gpu::transitionPtx()));
  for (const char* op : {"div.approx.ftz.f32", "fma.rn.ftz.f32", "sub.ftz.f32"})
    EXPECT_GT(n.count(op) ? n.at(op) : 0, 0) << op;
  for (const char* op : kPlainArithmetic) EXPECT_EQ(n.count(op), 0u) << op;
  // The list of plain forms has no fused multiply-add, so its unflushed form is checked
  // separately.
  EXPECT_EQ(n.count("fma.rn.f32"), 0u);
  for (const auto& [op, count] : instructionCounts(ptxText(lume::gpu::aePtx())))
    EXPECT_EQ(op.find(".approx"), std::string::npos) << op;
}

TEST(GpuModule, EveryCubinHoldsEveryKernelWithItsRecord) {
  for (int sm : {120, 89, 86}) {
    const lume::gpu::Image img = lume::gpu::mainCubin(sm);
    ASSERT_NE(img.data, nullptr) << sm;
    const std::string what = "sm_" + std::to_string(sm);
    expectKernelsIn(parseCubin(bytesOf(img)), what.c_str());
  }
  // There is no ready cubin for 75, the target that the PTX itself names, nor for an unknown
  // number; both requests give an empty image.
  EXPECT_EQ(lume::gpu::mainCubin(75).data, nullptr);
  EXPECT_EQ(lume::gpu::mainCubin(0).size, 0u);
}

TEST(GpuModule, ThePtxAssembledAtBuildTime) {
  // ptxas turned the embedded PTX (ISA 8.7) into this sm_75 cubin during the build.
  std::ifstream in(TANDRELL_PTXAS_CUBIN, std::ios::binary);
  ASSERT_TRUE(in.good()) << TANDRELL_PTXAS_CUBIN;
  // Stream-buffer iterators deliver every byte unchanged, whereas formatted extraction would skip
  // bytes that look like white space.
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  expectKernelsIn(parseCubin(bytes), "ptxas sm_75");
}

TEST(GpuModule, TheCubinReaderRejectsDamage) {
  std::vector<uint8_t> img = bytesOf(lume::gpu::mainCubin(86));
  // The intact image must parse first, so that the failures below can be put down to the damage
  // done.
  ASSERT_TRUE(parseCubin(img).valid);
  // 100 bytes keep the whole 64-byte header, so the signature and machine checks still pass and
  // the cut is caught by the section table bounds.
  std::vector<uint8_t> cut(img.begin(), img.begin() + 100);
  EXPECT_FALSE(parseCubin(cut).valid);
  // The machine number is 190, which fits in its low byte, so changing this one byte is enough to
  // make it 62.
  img[0x12] = 62;  // another machine
  EXPECT_FALSE(parseCubin(img).valid);
}

// The ECHOLOT depth provider: the grid's colours sampled on the backend, a
// content key, the process-wide memory cache, the D16 depth files of the
// per-user cache folder, and AI or luma depth on a miss.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>

#include "depth/depth.h"
#include "looks/echolot/echolot.h"
#include "platform/os/os.h"
#include "runtime/log.h"

namespace lume {

namespace {

// Odd, so multiplying by it modulo 2^64 never merges two different hash states.
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// lruPos points at the key's own node in DepthCache::lru. List iterators survive a splice and the
// erasing of other nodes, so a hit moves its key to the front without a search.
struct DepthCacheEntry {
  std::vector<uint16_t> samples;
  std::list<uint64_t>::iterator lruPos;
};

// The mutex guards the list, the map, the byte counts and the folder state; failureLogged is
// atomic because acquireDepth sets it while computing without the lock. Between locked sections
// lru and entries hold the same keys, and bytes is twice the number of samples in entries.
struct DepthCache {
  std::mutex mutex;
  std::list<uint64_t> lru;  // most recently used first
  std::map<uint64_t, DepthCacheEntry> entries;
  uint64_t bytes = 0;
  // 200 MiB of samples, not counting the containers' own overhead. A 1920x1080 frame at quality 1
  // has a 644 x 364 grid, 468832 bytes, so about 447 such maps fit.
  uint64_t budget = 209715200;
  bool folderKnown = false;
  std::string folder;        // with a trailing separator; empty: memory only
  uint64_t folderBytes = 0;  // what the folder holds, as far as this process knows
  bool folderCounted = false;
  bool writeFailureLogged = false;
  bool checkFailureLogged = false;
  uint32_t tempCounter = 0;
  std::atomic<bool> failureLogged{false};
};

DepthCache& depthCache() {
  static DepthCache c;
  return c;
}

// The folder with the cache mutex held.
const std::string& cacheFolderLocked(DepthCache& c) {
  if (c.folderKnown) return c.folder;
  // Set before the attempt, so that a failure is remembered too: the folder stays empty, and
  // neither the lookup nor its log line repeats until resetDepthCache.
  c.folderKnown = true;
  c.folder.clear();
  const std::optional<std::string> base = os::userCacheFolder();
  if (!base) {
    logLine("ECHOLOT: no per-user cache folder, depth maps kept in memory only");
    return c.folder;
  }
  const char sep = os::pathSeparator();
  const std::string top = *base + sep + "TandrellFX";
  const std::string dir = top + sep + "depth";
  // Parents come first; only the result for the innermost folder decides between files and memory
  // only.
  os::makeFolder(*base);
  os::makeFolder(top);
  if (!os::makeFolder(dir)) {
    logLine("ECHOLOT: depth cache folder " + dir + " could not be created, depth maps kept in memory only");
    return c.folder;
  }
  c.folder = dir + sep;
  return c.folder;
}

// Turns a colour of 0..1 into a level of 0..63, cut down rather than rounded: 0.5 gives 31.5 and
// so 31. NaN and huge values fail the range test and give 0, because converting them to int would
// be undefined.
int cellLevel(float v) {
  const float s = v * 63.0f;
  if (!(s > -1.0e9f && s < 1.0e9f)) return 0;
  return (int)s;
}

// Inserts (or replaces) a memory entry and evicts down to the budget; mutex held.
void insertLocked(DepthCache& c, uint64_t key, std::vector<uint16_t> samples) {
  auto it = c.entries.find(key);
  if (it != c.entries.end()) {
    // The old entry's bytes leave the total before the new ones enter it, otherwise a replaced key
    // would count twice.
    c.bytes -= 2 * (uint64_t)it->second.samples.size();
    c.lru.erase(it->second.lruPos);
    c.entries.erase(it);
  }
  c.lru.push_front(key);
  // Has to read the size before the next statement moves the samples away.
  c.bytes += 2 * (uint64_t)samples.size();
  c.entries.emplace(key, DepthCacheEntry{std::move(samples), c.lru.begin()});
  // Evicts from the least recently used end. The new key sits at the front and goes last, but a
  // map larger than the whole budget evicts itself too.
  while (c.bytes > c.budget && !c.lru.empty()) {
    const uint64_t back = c.lru.back();
    c.lru.pop_back();
    auto e = c.entries.find(back);
    if (e != c.entries.end()) {
      c.bytes -= 2 * (uint64_t)e->second.samples.size();
      c.entries.erase(e);
    }
  }
}

// Temporary files count as well, so that leftovers of interrupted writes are measured and trimmed
// with the rest. Files with other endings are neither counted nor removed.
bool isCacheFile(const std::string& name) {
  auto ends = [&](const char* s) {
    const size_t n = std::strlen(s);
    return name.size() > n && name.compare(name.size() - n, n, s) == 0;
  };
  return ends(".d16") || ends(".tmp");
}

// The identity of the model file: its size and modification time.
uint64_t modelIdentity() {
  const std::string path = depthModelFile();
  uint64_t size = 0;
  int64_t modified = 0;
  // Zero stands for a model that is absent or whose stamp cannot be read. Otherwise a new size or
  // time changes the AI keys, so maps of the former model are no longer found.
  if (path.empty() || !os::fileStamp(path, size, modified)) return 0;
  return (size * 0x9e3779b97f4a7c15ull) ^ (uint64_t)modified ^ 0x5bd1e995ull;
}

}  // namespace

void echolotGridSize(int32_t width, int32_t height, int32_t quality, int32_t& gridW, int32_t& gridH) {
  const int32_t base = quality == 0 ? 518 : (quality == 1 ? 364 : 252);
  // The base side across the short side of the frame, the long side by the
  // frame's aspect, both in steps of 14. Frames up to 4:1 keep that grid; a
  // thinner one keeps its aspect on a grid of at most the cells of a 4:1 frame,
  // so that a sliver of a frame never asks for a grid of gigabytes.
  const int64_t maxCells = 4 * (int64_t)base * base;
  const double w = std::max(width, 1), h = std::max(height, 1);
  const double ratio = std::min(width < height ? h / w : w / h, 1.0e9);
  // Rounds to the nearest step of 14, at least one step; the inner cap keeps llround in range. For
  // 16:9 at base 364, 647.1 / 14 is 46.2, so the long side is 46 steps or 644.
  auto alongAspect = [ratio](int64_t shortSide) {
    return std::max<int64_t>(14, std::llround(std::min((double)shortSide * ratio / 14.0, 1.0e9)) * 14);
  };
  int64_t shortSide = base, longSide = alongAspect(base);
  // An 8:1 frame at quality 2 starts as 2016 x 252, 508032 cells against a limit of 254016. The
  // short side becomes sqrt(254016 / 8) = 178.2, cut to 168, and the long side 1344.
  if (shortSide * longSide > maxCells) {
    shortSide = std::max<int64_t>(14, (int64_t)(std::sqrt((double)maxCells / ratio) / 14.0) * 14);
    // The second bound matters once the short side has been raised to 14. A 10000 x 1 frame at
    // quality 2 would want 140000 cells along, but gets 254016 / 14 = 18144 and gives up its exact
    // aspect.
    longSide = std::min(alongAspect(shortSide), std::max<int64_t>(14, maxCells / shortSide / 14 * 14));
  }
  gridW = (int32_t)(width < height ? shortSide : longSide);
  gridH = (int32_t)(width < height ? longSide : shortSide);
}

// Hashes coarse colour levels, so changes too small to cross a level reuse the same map. Smoothing
// and inversion are not part of the key, because acquireDepth applies them after the caches.
uint64_t depthContentKey(const std::vector<float>& rgb, int gridW, int gridH, int32_t source, uint64_t modelId) {
  uint64_t h = 0x14650fb0739d0383ull;
  const size_t n = std::min(rgb.size() / 3, (size_t)std::max(gridW, 0) * (size_t)std::max(gridH, 0));
  for (size_t i = 0; i < n; ++i) {
    // Red takes bits 0 to 5, green 6 to 11 and blue 12 to 17: the colour (1, 0.5, 0) packs to 63 +
    // 31 * 64 = 2047.
    const uint32_t q = ((uint32_t)cellLevel(rgb[3 * i + 2]) << 12) | (uint32_t)cellLevel(rgb[3 * i]) |
                       ((uint32_t)cellLevel(rgb[3 * i + 1]) << 6);
    h = (h ^ q) * kFnvPrime;
  }
  if (source == 0) h = (h ^ modelId) * kFnvPrime;
  // Separates grids with equal cells but another shape: 28 x 14 gives 221746, 14 x 28 gives
  // 110894.
  const uint64_t m = (uint64_t)(uint32_t)((uint32_t)gridW * 7919u + (uint32_t)gridH);
  return ((uint64_t)(int64_t)(source + 17) ^ ((h ^ m) * kFnvPrime)) * kFnvPrime;
}

void boxFilterDepth(std::vector<float>& grid, int gridW, int gridH, int r) {
  if (r <= 0 || gridW <= 0 || gridH <= 0 || grid.size() < (size_t)gridW * gridH) return;
  // The divisor is the same at the borders, since clamping repeats the edge cell instead of
  // dropping it. With r = 1 the row 0, 0, 1 ends in (0 + 1 + 1) / 3.
  const float inv = 1.0f / (float)(2 * r + 1);
  // Holds the horizontal pass, so that the vertical pass can write into grid without reading its
  // own results.
  std::vector<float> tmp(grid.size());
  for (int y = 0; y < gridH; ++y) {
    const float* row = grid.data() + (size_t)y * gridW;
    for (int x = 0; x < gridW; ++x) {
      float s = 0.0f;
      for (int k = -r; k <= r; ++k) s += row[std::clamp(x + k, 0, gridW - 1)];
      tmp[(size_t)y * gridW + x] = s * inv;
    }
  }
  for (int y = 0; y < gridH; ++y)
    for (int x = 0; x < gridW; ++x) {
      float s = 0.0f;
      for (int k = -r; k <= r; ++k) s += tmp[(size_t)std::clamp(y + k, 0, gridH - 1) * gridW + x];
      grid[(size_t)y * gridW + x] = s * inv;
    }
}

std::vector<float> lumaDepth(const std::vector<float>& rgb, int gridW, int gridH, int32_t source) {
  const size_t n = (size_t)std::max(gridW, 0) * (size_t)std::max(gridH, 0);
  std::vector<float> d(n, 0.0f);
  // Cells beyond the end of a short rgb keep depth 0.
  for (size_t i = 0; i < n && 3 * i + 2 < rgb.size(); ++i) {
    const float Y = 0.2126f * rgb[3 * i] + 0.7152f * rgb[3 * i + 1] + 0.0722f * rgb[3 * i + 2];
    d[i] = source == 2 ? 1.0f - Y : Y;
  }
  boxFilterDepth(d, gridW, gridH, 2);
  return d;
}

void normaliseDepth(std::vector<float>& raw) {
  const size_t n = raw.size();
  if (n == 0) return;
  // Has to come before nth_element, whose ordering NaN would break.
  for (float& v : raw)
    if (!std::isfinite(v)) v = 0.0f;
  // With 1000 values k is 20, so lo and hi are the sorted values at 20 and 979 and the outliers
  // beyond them are clamped. Below 50 values k is 0 and the plain minimum and maximum are used.
  const size_t k = n / 50;
  std::vector<float> sel(raw);
  std::nth_element(sel.begin(), sel.begin() + (ptrdiff_t)k, sel.end());
  const float lo = sel[k];
  std::nth_element(sel.begin(), sel.begin() + (ptrdiff_t)(n - 1 - k), sel.end());
  const float hi = sel[n - 1 - k];
  // The floor avoids a division by zero: a completely flat map comes out as 0 everywhere.
  const float range = std::max(hi - lo, 1e-6f);
  for (float& v : raw) {
    const float t = (v - lo) / range;
    // Finite but enormous values can overflow to infinity in the subtractions and give NaN here,
    // which clamp would pass on.
    v = t != t ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  }
}

uint16_t depthSample(float d) {
  // Written as a negated test so that NaN lands here too. Further down, 0.5 gives 32767.5 and
  // rounds to 32768.
  if (!(d > 0.0f)) return 0;
  if (d >= 1.0f) return 65535;
  return (uint16_t)std::lroundf(d * 65535.0f);
}

std::string depthFileName(uint64_t key) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.d16", (unsigned long long)key);
  return name;
}

uint64_t depthFileDigest(uint64_t key, const std::vector<uint16_t>& samples) {
  // Four samples to a word, each word folded in by steps that are one-to-one
  // for the state, then a final avalanche: a change within one word always
  // changes the digest, and any other damage all but always.
  auto avalanche = [](uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
  };
  const size_t n = samples.size();
  // The key makes a file stored under another key's name fail. The count tells {5} from {5, 0},
  // which pack into the same word.
  uint64_t h = avalanche(key) ^ (uint64_t)n;
  for (size_t i = 0; i < n; i += 4) {
    uint64_t w = 0;
    for (size_t k = i; k < n && k < i + 4; ++k) w |= (uint64_t)samples[k] << (16 * (k - i));
    h = (h ^ w) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
  }
  return avalanche(h);
}

DepthFileState readDepthFile(const std::string& path, uint64_t key, size_t n, std::vector<uint16_t>& samples) {
  std::FILE* f = os::openFile(path, "rb");
  if (!f) return DepthFileState::kMissing;
  // The samples and the digest after them; whatever follows is not read.
  std::vector<uint8_t> bytes(2 * n + kDepthDigestBytes);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (got < 2 * n) return DepthFileState::kShort;
  if (got < bytes.size()) return DepthFileState::kUnverified;
  std::vector<uint16_t> values(n);
  // Assembled byte by byte, low byte first, so the file reads the same on any host byte order.
  for (size_t i = 0; i < n; ++i) values[i] = (uint16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  uint64_t stored = 0;
  for (size_t k = kDepthDigestBytes; k > 0; --k) stored = (stored << 8) | bytes[2 * n + k - 1];
  if (stored != depthFileDigest(key, values)) return DepthFileState::kUnverified;
  // Assigned only after the digest matched; on every other result the caller's vector is
  // unchanged.
  samples = std::move(values);
  return DepthFileState::kGood;
}

bool writeDepthFile(const std::string& folder, uint64_t key, const std::vector<uint16_t>& samples) {
  static std::atomic<uint32_t> counter{0};
  const std::string name = depthFileName(key);
  char suffix[48];
  // Process id and counter keep the temporary names of parallel writers apart, across threads and
  // processes. The .tmp ending lets isCacheFile recognise what is left behind.
  std::snprintf(suffix, sizeof suffix, ".%u.%u.tmp", os::processId(), counter.fetch_add(1) + 1);
  const std::string temp = folder + name + suffix;
  std::FILE* f = os::openFile(temp, "wb");
  if (!f) return false;
  const size_t n = samples.size();
  std::vector<uint8_t> bytes(2 * n + kDepthDigestBytes);
  for (size_t i = 0; i < n; ++i) {
    bytes[2 * i] = (uint8_t)(samples[i] & 0xff);
    bytes[2 * i + 1] = (uint8_t)(samples[i] >> 8);
  }
  const uint64_t digest = depthFileDigest(key, samples);
  for (size_t k = 0; k < kDepthDigestBytes; ++k) bytes[2 * n + k] = (uint8_t)(digest >> (8 * k));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose flushes the buffer, so a full disk may show up only here. It runs even after a short
  // write, to release the handle.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || !os::replaceFile(temp, folder + name)) {
    os::removeFile(temp);
    return false;
  }
  return true;
}

void trimDepthFolder(const std::string& folder, uint64_t budget) {
  if (folder.empty()) return;
  std::string dir = folder;
  if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  std::vector<os::FileEntry> files = os::listFiles(dir);
  files.erase(std::remove_if(files.begin(), files.end(), [](const os::FileEntry& e) { return !isCacheFile(e.name); }),
              files.end());
  uint64_t total = 0;
  for (const os::FileEntry& e : files) total += e.size;
  if (total <= budget) return;
  // Oldest write first, with the name breaking ties so the order is fixed. Cache hits do not
  // rewrite a file, so a map in frequent use can still be the oldest.
  std::sort(files.begin(), files.end(), [](const os::FileEntry& a, const os::FileEntry& b) {
    return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
  });
  for (const os::FileEntry& e : files) {
    if (total <= budget) break;
    // A file that could not be removed stays in the total, and the loop goes on to the next one.
    if (os::removeFile(folder + e.name)) total -= e.size;
  }
}

std::string depthCacheDir() {
  DepthCache& c = depthCache();
  std::lock_guard<std::mutex> lock(c.mutex);
  return cacheFolderLocked(c);
}

// Files on disk stay where they are. Clearing the log flags lets each failure be reported once
// more.
void resetDepthCache() {
  DepthCache& c = depthCache();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.lru.clear();
  c.entries.clear();
  c.bytes = 0;
  c.folderKnown = false;
  c.folder.clear();
  c.folderBytes = 0;
  c.folderCounted = false;
  c.writeFailureLogged = false;
  c.checkFailureLogged = false;
  c.failureLogged = false;
}

// Looks the content key up in memory, then on disk, and otherwise computes the map without holding
// the lock. Two threads missing the same key may both compute it; the later insert simply replaces
// the earlier one.
std::vector<float> acquireDepth(Ctx& ctx, const Params& p, const DBufPtr& source, int gridW, int gridH) {
  const size_t n = (size_t)std::max(gridW, 0) * (size_t)std::max(gridH, 0);
  std::vector<float> grid(n, 0.0f);
  if (n == 0) return grid;

  // 1-2: the grid's colours and the content key.
  std::vector<F4> cells(n, F4{0, 0, 0, 0});
  {
    DBufPtr block = poolAlloc(ctx.pool, n * sizeof(F4));
    // Without a source large enough for 4 bytes per pixel the cells stay zero, and the rest runs
    // as for a black picture.
    if (source && source->ptr && ctx.width > 0 && ctx.height > 0 &&
        source->bytes >= (size_t)ctx.width * (size_t)ctx.height * 4) {
      SdownArgs a{};
      a.gridW = gridW;
      a.gridH = gridH;
      a.src = source->as<uint32_t>();
      a.srcW = ctx.width;
      a.srcH = ctx.height;
      a.out = block->as<F4>();
      ctx.backend->launch("k_sdown", &a, sizeof a, gridW, gridH);
      ctx.backend->download(cells.data(), block->ptr, n * sizeof(F4));
    }
  }
  std::vector<float> rgb(3 * n);
  for (size_t i = 0; i < n; ++i) {
    rgb[3 * i] = cells[i].r;
    rgb[3 * i + 1] = cells[i].g;
    rgb[3 * i + 2] = cells[i].b;
  }
  const int32_t from = echolotRound(p, kEcDepthFrom);
  const uint64_t key = depthContentKey(rgb, gridW, gridH, from, from == 0 ? modelIdentity() : 0);
  const std::string name = depthFileName(key);

  DepthCache& cache = depthCache();
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.entries.find(key);
    // The size test keeps a colliding key of another grid size from being read past its end.
    if (it != cache.entries.end() && it->second.samples.size() == n) {
      cache.lru.splice(cache.lru.begin(), cache.lru, it->second.lruPos);
      for (size_t i = 0; i < n; ++i) grid[i] = (float)it->second.samples[i] / 65535.0f;
      found = true;
    } else {
      const std::string& folder = cacheFolderLocked(cache);
      std::vector<uint16_t> samples;
      const DepthFileState file =
          folder.empty() ? DepthFileState::kMissing : readDepthFile(folder + name, key, n, samples);
      if (file == DepthFileState::kGood) {
        for (size_t i = 0; i < n; ++i) grid[i] = (float)samples[i] / 65535.0f;
        insertLocked(cache, key, std::move(samples));
        found = true;
      } else if (file == DepthFileState::kUnverified && !cache.checkFailureLogged) {
        // A damaged file, or one written without its digest: computed again and rewritten.
        cache.checkFailureLogged = true;
        logLine("ECHOLOT: depth file " + folder + name + " failed its check, depth computed again");
      }
    }
  }

  if (!found) {
    bool store = true;
    if (from == 0) {
      std::vector<float> raw;
      std::string error;
      if (estimateDepth(rgb, gridW, gridH, raw, &error) && raw.size() == n) {
        normaliseDepth(raw);
        grid = std::move(raw);
      } else {
        if (error.empty() && raw.size() != n) error = "unexpected depth output";
        if (!cache.failureLogged.exchange(true)) logLine("ECHOLOT: AI depth unavailable (" + error + "), using luma depth");
        grid = lumaDepth(rgb, gridW, gridH, 1);
        store = false;
      }
    } else {
      grid = lumaDepth(rgb, gridW, gridH, from);
    }
    // The map is used at the precision the caches keep, so that a frame
    // renders the same whether its depth was just computed or found again.
    std::vector<uint16_t> samples(n);
    for (size_t i = 0; i < n; ++i) {
      samples[i] = depthSample(grid[i]);
      grid[i] = (float)samples[i] / 65535.0f;
    }
    if (store) {
      std::lock_guard<std::mutex> lock(cache.mutex);
      const std::string& folder = cacheFolderLocked(cache);
      if (!folder.empty()) {
        // The folder is listed once, before the first write; after that the count is carried
        // forward by the size of each file written.
        if (!cache.folderCounted) {
          cache.folderCounted = true;
          std::string dir = folder.substr(0, folder.size() - 1);
          for (const os::FileEntry& e : os::listFiles(dir))
            if (isCacheFile(e.name)) cache.folderBytes += e.size;
        }
        if (writeDepthFile(folder, key, samples)) {
          cache.folderBytes += 2 * (uint64_t)n + kDepthDigestBytes;
          if (cache.folderBytes > kDepthFolderBudget) {
            // Down to nine tenths, so that the folder is not listed on every write.
            trimDepthFolder(folder, kDepthFolderBudget / 10 * 9);
            // Counted afresh, since trimDepthFolder does not report how much it removed.
            cache.folderBytes = 0;
            std::string dir = folder.substr(0, folder.size() - 1);
            for (const os::FileEntry& e : os::listFiles(dir))
              if (isCacheFile(e.name)) cache.folderBytes += e.size;
          }
        } else if (!cache.writeFailureLogged) {
          cache.writeFailureLogged = true;
          logLine("ECHOLOT: depth file " + folder + name + " could not be written");
        }
      }
      // Runs even when no file could be written, so the map is at least found again in memory.
      insertLocked(cache, key, std::move(samples));
    }
  }

  // 6: smoothing and inversion on every path.
  const int r = (int)std::lroundf(std::clamp((float)echolotValue(p, kEcDepthSmooth), 0.0f, 16.0f) * 4.0f);
  boxFilterDepth(grid, gridW, gridH, r);
  if (echolotValue(p, kEcInvertDepth) > 0.5)
    for (float& d : grid) d = 1.0f - d;
  return grid;
}

}  // namespace lume

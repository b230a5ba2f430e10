/*
 * Finds encoder settings that turn inflated data back into the exact deflate stream it came from.
 * recreate inflates the stream, reads the symbols of its first blocks, and tries candidates in the
 * order search_order gives until one reproduces every byte or a limit is reached. Hints from the
 * container and the first block's length only change that order. The settings found can be packed
 * into a few bytes, read back, and given to redeflate with the data to rebuild the stream.
 */
#include "deflate/recreate.hpp"

#include <zlib.h>

#include <algorithm>
#include <tuple>

#include "deflate/gzip_deflate.hpp"
#include "deflate/inflate.hpp"
#include "deflate/token_reader.hpp"
#include "deflate/zlib_deflate.hpp"

namespace zarvo::deflate {

namespace {
constexpr std::size_t kComparedSymbols = std::size_t{1} << 18;
}  // namespace

// Zlib level 6 with memLevel 8 and 15 window bits gives 6 and 0x8f as the last two bytes; filtered
// adds 0x80 to the level. For gzip the last byte is 0, since that encoder takes only a level.
std::array<std::uint8_t, kParamsBytes> serialize(const DeflateParams& p) {
  const bool zlib = p.encoder == Encoder::kZlib;
  return {static_cast<std::uint8_t>(p.encoder),
          static_cast<std::uint8_t>(p.level | (zlib && p.filtered ? 0x80 : 0)),
          static_cast<std::uint8_t>(zlib ? (p.mem_level << 4) | p.window_bits : 0)};
}

// Accepts only what serialize can write for valid settings, so that one setting has one form.
std::optional<DeflateParams> parse_params(std::span<const std::uint8_t> b) {
  if (b.size() != kParamsBytes) return std::nullopt;
  DeflateParams p;
  p.level = b[1] & 0x7f;
  if (b[0] == static_cast<std::uint8_t>(Encoder::kGzip)) {
    p.encoder = Encoder::kGzip;
    // Comparing b[1] with the masked level rejects a filtered bit, which means nothing for gzip.
    if (p.level < 1 || p.level > 9 || b[1] != p.level || b[2] != 0) return std::nullopt;
    return p;
  }
  if (b[0] != static_cast<std::uint8_t>(Encoder::kZlib)) return std::nullopt;
  p.filtered = (b[1] & 0x80) != 0;
  p.mem_level = b[2] >> 4;
  p.window_bits = b[2] & 15;
  if (!valid(ZlibParams{p.level, p.mem_level, p.window_bits, p.filtered})) return std::nullopt;
  // Filtered changes nothing below level 4: one form only.
  if (p.filtered && p.level <= 3) return std::nullopt;
  return p;
}

// Continues from crc, so data can be checked in parts; empty input returns crc unchanged.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, bytes.data() + at, n));
    at += n;
  }
  return crc;
}

// For 0x78 0x9c, the low four bits are 8 (deflate), the window is 7 + 8 = 15 bits, 0x789c = 31 *
// 996 passes the check, and the top two bits give level field 2. A stream that needs a preset
// dictionary (bit 32) is refused.
std::optional<RecreateHints> zlib_header_hints(std::span<const std::uint8_t> b, Container container) {
  if (b.size() < 2 || (b[0] & 15) != 8 || (b[0] >> 4) > 7 || ((b[0] << 8) | b[1]) % 31 != 0 || (b[1] & 32)) {
    return std::nullopt;
  }
  RecreateHints hints;
  hints.container = container;
  hints.zlib_level_field = b[1] >> 6;
  hints.zlib_window_bits = (b[0] >> 4) + 8;
  return hints;
}

std::vector<std::uint8_t> redeflate(std::span<const std::uint8_t> data, const DeflateParams& p) {
  if (p.encoder == Encoder::kGzip) return gzip_deflate(data, p.level);
  return zlib_deflate(data, ZlibParams{p.level, p.mem_level, p.window_bits, p.filtered});
}

namespace {

// Levels in the order to try: those the hint names first, the most common first among the rest.
std::vector<int> level_order(const std::vector<int>& hinted) {
  // Hints {5, 4, 3, 2} give 5, 4, 3, 2, 6, 9, 1, 7, 8: every level appears once.
  std::vector<int> order = hinted;
  for (const int level : {6, 9, 1, 5, 4, 3, 2, 7, 8}) {
    if (std::find(order.begin(), order.end(), level) == order.end()) order.push_back(level);
  }
  return order;
}

std::vector<int> zlib_hinted_levels(int field) {
  // zlib stores only a class of levels in its header, so one field value can stand for several
  // levels.
  switch (field) {
    case 0:
      return {1};
    case 1:
      return {5, 4, 3, 2};
    case 2:
      return {6};
    case 3:
      return {9, 7, 8};
    default:
      return {};
  }
}

}  // namespace

// Lists every distinct candidate, so a wrong hint costs time but excludes nothing. For large data
// that is 9 gzip levels and 15 * 9 * 7 = 945 zlib settings, hence the limits in recreate.
std::vector<DeflateParams> search_order(const RecreateHints& hints, std::size_t size) {
  // Each candidate gets a rank: the encoder the container suggests, then whether the level is the
  // hinted one, then how many of memLevel and windowBits differ from their usual values, then level,
  // strategy, memLevel and windowBits by their own order.
  using Rank = std::tuple<int, int, int, int, int, int, int>;
  std::vector<std::pair<Rank, DeflateParams>> all;
  const bool gzip_first = hints.container == Container::kGzip;

  std::vector<int> gzip_hint;
  if (hints.gzip_extra_flags == 2) gzip_hint = {9};
  if (hints.gzip_extra_flags == 4) gzip_hint = {1};
  const std::vector<int> gzip_levels = level_order(gzip_hint);
  for (std::size_t i = 0; i < gzip_levels.size(); ++i) {
    // The gzip encoder ignores the memLevel and windowBits given here.
    DeflateParams p{Encoder::kGzip, gzip_levels[i], 8, 15, false};
    all.push_back({Rank{gzip_first ? 0 : 1, 0, 0, static_cast<int>(i), 0, 0, 0}, p});
  }

  const std::vector<int> hinted = zlib_hinted_levels(hints.zlib_level_field);
  const std::vector<int> levels = level_order(hinted);
  const int usual_window =
      hints.zlib_window_bits >= 9 && hints.zlib_window_bits <= 15 ? hints.zlib_window_bits : 15;
  std::vector<int> windows = {usual_window};
  for (int w = 15; w >= 9; --w) {
    if (w != usual_window) windows.push_back(w);
  }
  // Windows that hold all of the data and its lookahead give the same stream: keep the first of them.
  const auto covers = [&](int w) { return (std::size_t{1} << w) - 262 >= size; };
  std::vector<int> distinct;
  bool covered_seen = false;
  // For 10000 bytes, windows of 15 and 14 bits both cover the data and 13 (8192 - 262 = 7930) does
  // not, so 14 is dropped when 15 comes first.
  for (const int w : windows) {
    if (covers(w)) {
      if (covered_seen) continue;
      covered_seen = true;
    }
    distinct.push_back(w);
  }
  const bool filtered_first = hints.container == Container::kPng;
  std::vector<int> mem_order = {8, 9, 7, 6, 5, 4, 3, 2, 1};
  if (hints.zlib_mem_level >= 1 && hints.zlib_mem_level <= 9) {
    std::erase(mem_order, hints.zlib_mem_level);
    mem_order.insert(mem_order.begin(), hints.zlib_mem_level);
  }
  for (std::size_t li = 0; li < levels.size(); ++li) {
    const int level = levels[li];
    // Without a hint all levels count as hinted, and their place in level_order decides.
    const bool is_hinted = li < hinted.size() || hinted.empty();
    for (int si = 0; si < (level >= 4 ? 2 : 1); ++si) {
      // Below level 4 only the unfiltered form is listed, matching what parse_params accepts.
      const bool filtered = level >= 4 && (si == 0) == filtered_first;
      for (int mi = 0; mi < 9; ++mi) {
        for (std::size_t wi = 0; wi < distinct.size(); ++wi) {
          // This ranks above the level, so every hinted level is tried with the usual memLevel and
          // window before any is tried with an unusual one.
          const int unusual = (mi != 0) + (wi != 0);
          DeflateParams p{Encoder::kZlib, level, mem_order[static_cast<std::size_t>(mi)], distinct[wi],
                          filtered};
          all.push_back({Rank{gzip_first ? 1 : 0, is_hinted ? 0 : 1, unusual, static_cast<int>(li), si, mi,
                              static_cast<int>(wi)},
                         p});
        }
      }
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DeflateParams> order;
  order.reserve(all.size());
  for (const auto& [rank, p] : all) order.push_back(p);
  return order;
}

// Returns nothing if the stream does not inflate completely within the cap or no candidate matches
// within the limits. The report is filled in either case.
std::optional<Recreated> recreate(std::span<const std::uint8_t> stream, const RecreateHints& hints,
                                  const RecreateLimits& limits, SearchReport* report) {
  SearchReport local;
  SearchReport& r = report != nullptr ? *report : local;
  r = SearchReport{};
  Inflated inflated = inflate_raw(stream, limits.max_inflated);
  r.inflated_bytes = inflated.data.size();
  if (inflated.status != InflateStatus::kComplete) return std::nullopt;
  r.inflated = true;
  // Bytes after the stream's end play no part in the comparison.
  const std::span<const std::uint8_t> original = stream.first(inflated.stream_size);
  const std::span<const std::uint8_t> data = inflated.data;

  // The symbols of the stream's first blocks: most tries stop at their first different one.
  const StreamTokens tokens = read_tokens(original, kComparedSymbols);
  RecreateHints order_hints = hints;
  if (order_hints.zlib_mem_level < 0 && !tokens.block_ends.empty() && !tokens.first_block_final) {
    // zlib ends a block that is not the last at 2^(memLevel + 6) - 1 symbols.
    const std::size_t n = tokens.block_ends[0] + 1;
    for (int mem = 1; mem <= 9; ++mem) {
      // A first block of 16383 symbols gives n = 16384 = 2^14, so memLevel 8. Any other size sets
      // no hint, and a value from the caller is kept.
      if (n == std::size_t{1} << (mem + 6)) order_hints.zlib_mem_level = mem;
    }
  }
  // Both encoders serve all tries; each run resets its own state.
  ZlibDeflater zlib;
  GzipDeflater gzip;
  std::vector<std::uint8_t> out;
  out.reserve(original.size() + 64);
  const std::size_t budget = limits.work_factor * data.size() + limits.work_floor;
  std::size_t work = 0;
  for (const DeflateParams& p : search_order(order_hints, data.size())) {
    // The budget counts input bytes coded, so tries that stop early are cheap. The first try runs
    // whatever the budget, unless max_tries is 0, and the last may overrun it.
    if (r.tries >= limits.max_tries || (r.tries > 0 && work >= budget)) break;
    ++r.tries;
    out.clear();
    bool same;
    if (p.encoder == Encoder::kGzip) {
      same = gzip.run(data, p.level, out, original, &tokens);
      work += gzip.bytes_coded();
    } else {
      same =
          zlib.run(data, ZlibParams{p.level, p.mem_level, p.window_bits, p.filtered}, out, original, &tokens);
      work += zlib.bytes_coded();
    }
    r.work = work;
    // same only says that no difference was seen, so the size must rule out an output that is just
    // the start of the stream.
    if (same && out.size() == original.size()) {
      // Moves the buffer that data views, so data must not be used after this.
      return Recreated{p, std::move(inflated.data), original.size(), r.tries};
    }
  }
  return std::nullopt;
}

}  // namespace zarvo::deflate

// The deflate layer measured: encoder speed against the installed zlib, and re-creation of the deflate
// streams found in files (.gz members, zip entries, PNG image data, PDF streams).
//   build/deflate_bench speed FILE...        MB/s of input per level: zlib, ours in zlib mode, ours in gzip
//   mode build/deflate_bench recreate PATH...     every stream found under the paths: how many re-create, the
//   time build/deflate_bench sweep FILE...        every zlib parameter set against the installed zlib, every
//   gzip
//                                            level against the gzip program (slow: a few files at a time)
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "deflate/gzip_deflate.hpp"
#include "deflate/inflate.hpp"
#include "deflate/recreate.hpp"
#include "deflate/zlib_deflate.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarvo::deflate;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A file that cannot be opened gives an empty result, not an error: kind_of then finds no kind for
// it and run_recreate passes over it.
Bytes read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), {});
}

Bytes installed_zlib(const Bytes& in, const ZlibParams& p) {
  z_stream z{};
  // The negative window bits ask zlib for raw deflate, without its header and checksum, so the
  // result can be compared byte for byte with what ZlibDeflater writes.
  deflateInit2(&z, p.level, Z_DEFLATED, -p.window_bits, p.mem_level,
               p.filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY);
  // deflateBound covers the worst case for these settings, which lets the single Z_FINISH call
  // below write the whole stream without a loop.
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  ::deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Best of three runs, in MB of input per second.
template <typename F>
double speed(std::size_t bytes, F&& f) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t = Clock::now();
    f();
    // The fastest run is the one least disturbed by other work on the machine, so it is kept
    // instead of a mean.
    best = std::min(best, seconds_since(t));
  }
  return static_cast<double>(bytes) / 1e6 / best;
}

int run_speed(const std::vector<std::string>& names) {
  Bytes input;
  for (const auto& n : names) {
    const Bytes b = read_file(n);
    input.insert(input.end(), b.begin(), b.end());
  }
  std::printf("%zu bytes of input\nlevel  zlib MB/s  ours(zlib) MB/s  ratio  ours(gzip) MB/s\n",
              input.size());
  for (const int level : {1, 3, 6, 9}) {
    // Memory level 8 and window bits 15 are zlib's own defaults; the level alone varies here.
    const ZlibParams p{level, 8, 15, false};
    ZlibDeflater zlib_mode;
    GzipDeflater gzip_mode;
    Bytes out;
    // Reserved outside the timed calls, and clear() keeps the capacity, so output that fits in the
    // input's size plus 1024 bytes causes no reallocation while the clock runs.
    out.reserve(input.size() + 1024);
    const double reference = speed(input.size(), [&] { installed_zlib(input, p); });
    const double ours = speed(input.size(), [&] {
      out.clear();
      zlib_mode.run(input, p, out);
    });
    const double gzip = speed(input.size(), [&] {
      out.clear();
      gzip_mode.run(input, level, out);
    });
    // The ratio is ours over the installed zlib: 120 MB/s against 100 prints 1.20, so above 1
    // means ours is faster.
    std::printf("%5d  %9.1f  %15.1f  %5.2f  %15.1f\n", level, reference, ours, ours / reference, gzip);
  }
  return 0;
}

// --- finding streams ---

struct Stream {
  // A view, not a copy: the file's bytes, or for PNG the joined data in owned, must outlive it.
  std::span<const std::uint8_t> bytes;  // from the start of the raw deflate data to the end of what holds it
  RecreateHints hints;
};

// A gzip header does not give the compressed length, so each member has to be inflated to find
// where the next one starts. A member is listed before that, so one that fails or inflates past 1
// GiB is still in the list, but ends the walk.
void gzip_members(std::span<const std::uint8_t> b, std::vector<Stream>& out) {
  for (std::size_t at = 0; at < b.size();) {
    const auto header = parse_gzip_header(b.subspan(at));
    if (!header) return;
    const auto raw = b.subspan(at + header->size);
    out.push_back({raw, {Container::kGzip, -1, -1, header->header.extra_flags}});
    const Inflated in = inflate_raw(raw, std::size_t{1} << 30);
    if (in.status != InflateStatus::kComplete) return;
    // The 8 bytes are the trailer, CRC-32 and length. A 10-byte header and a 500-byte stream at 0
    // put the next member at 518.
    at += header->size + in.stream_size + 8;
  }
}

// Walks the local file headers by their signature, without using the central directory or the
// sizes in the headers. Where a stream ends is left to the inflater.
void zip_entries(std::span<const std::uint8_t> b, std::vector<Stream>& out) {
  const auto le16 = [&](std::size_t i) { return static_cast<std::size_t>(b[i] | b[i + 1] << 8); };
  for (std::size_t at = 0; at + 30 <= b.size();) {
    if (!(b[at] == 'P' && b[at + 1] == 'K' && b[at + 2] == 3 && b[at + 3] == 4)) {
      ++at;
      continue;
    }
    // 30 fixed bytes, then the name and the extra field, whose lengths stand at 26 and 28: a
    // 5-byte name and no extra field put the data at at + 35.
    const std::size_t data = at + 30 + le16(at + 26) + le16(at + 28);
    // Method 8 is deflate; entries stored or packed otherwise are passed over.
    if (data < b.size() && le16(at + 8) == 8) out.push_back({b.subspan(data), {Container::kZip, -1, -1, -1}});
    // Goes on from the start of the data, not its end, so the compressed bytes are searched for
    // the next signature too. data is at least at + 30, so the loop always advances.
    at = data;
  }
}

// A PNG's zlib stream may be split over several IDAT chunks, so their contents are joined in a
// buffer of their own. owned keeps that buffer alive for the view put in out.
void png_image(std::span<const std::uint8_t> b, std::vector<Bytes>& owned, std::vector<Stream>& out) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  if (b.size() < 8 || !std::equal(kSignature, kSignature + 8, b.begin())) return;
  Bytes idat;
  for (std::size_t at = 8; at + 12 <= b.size();) {
    const std::size_t len =
        static_cast<std::size_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
    // 12 is the length, type and CRC fields around the contents. A chunk cut short ends the walk,
    // and the IDAT data gathered before it is still tried.
    if (at + 12 + len > b.size()) break;
    if (std::memcmp(&b[at + 4], "IDAT", 4) == 0) idat.insert(idat.end(), &b[at + 8], &b[at + 8] + len);
    at += 12 + len;
  }
  const auto hints = zlib_header_hints(idat, Container::kPng);
  if (!hints) return;
  owned.push_back(std::move(idat));
  // The view is taken after the move into owned, since idat no longer holds the data. The first 2
  // bytes are the zlib header, already read into hints.
  out.push_back({std::span<const std::uint8_t>(owned.back()).subspan(2), *hints});
}

void pdf_streams(std::span<const std::uint8_t> b, std::vector<Stream>& out) {
  static constexpr char kKeyword[] = "stream";
  const auto* begin = b.data();
  const auto* end = b.data() + b.size();
  for (const auto* p = begin; (p = std::search(p, end, kKeyword, kKeyword + 6)) != end; p += 6) {
    // The keyword is also the tail of "endstream", which closes a stream and has no data after it.
    if (p - begin >= 3 && std::memcmp(p - 3, "end", 3) == 0) continue;
    const auto* data = p + 6;
    if (data < end && *data == '\r') ++data;
    if (data < end && *data == '\n') ++data;
    // The dictionary before the keyword must name the filter; its first bytes then hold a zlib header.
    const auto* dict = p - std::min<std::ptrdiff_t>(p - begin, 1024);
    const std::string_view before(reinterpret_cast<const char*>(dict), static_cast<std::size_t>(p - dict));
    // The last " obj" before the keyword starts this stream's own object, so a filter named by an
    // earlier object does not count. With none in the 1024 bytes, the whole stretch is searched.
    const auto obj = before.rfind(" obj");
    if (before.find("/FlateDecode", obj == std::string_view::npos ? 0 : obj) == std::string_view::npos)
      continue;
    const auto rest = b.subspan(static_cast<std::size_t>(data - begin));
    // The view runs on to the end of the file, as the dictionary's length is not read; inflating
    // finds the real end.
    if (const auto hints = zlib_header_hints(rest, Container::kPdf)) out.push_back({rest.subspan(2), *hints});
  }
}

// Goes by the first bytes, not the file's name. Null means a kind not handled here, and
// run_recreate skips the file.
const char* kind_of(std::span<const std::uint8_t> b) {
  if (b.size() >= 3 && b[0] == 0x1f && b[1] == 0x8b) return "gz";
  if (b.size() >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return "png";
  if (b.size() >= 5 && std::memcmp(b.data(), "%PDF-", 5) == 0) return "pdf";
  if (b.size() >= 4 && b[0] == 'P' && b[1] == 'K' && b[2] == 3 && b[3] == 4) return "zip";
  return nullptr;
}

// Sums for one kind of file. A stream that does not inflate counts in not_inflated and not in
// streams, though its search time and tries are included.
struct Tally {
  int streams = 0, recreated = 0, not_inflated = 0;
  std::size_t stream_bytes = 0, recreated_bytes = 0, inflated_bytes = 0;
  double search_seconds = 0, redeflate_seconds = 0;
  int tries = 0;
  std::map<std::string, int> found;
};

// The key under which equal parameters are counted together, such as "gzip -9" or "zlib 6f m8
// w15", where f marks the filtered strategy.
std::string name_of(const DeflateParams& p) {
  if (p.encoder == Encoder::kGzip) return "gzip -" + std::to_string(p.level);
  return "zlib " + std::to_string(p.level) + (p.filtered ? "f" : "") + " m" + std::to_string(p.mem_level) +
         " w" + std::to_string(p.window_bits);
}

int run_recreate(const std::vector<std::string>& roots, bool verbose) {
  std::vector<fs::path> files;
  for (const auto& r : roots) {
    if (fs::is_directory(r)) {
      for (const auto& e : fs::recursive_directory_iterator(r)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    } else {
      files.push_back(r);
    }
  }
  // Directory iteration has no set order; sorting makes the output of two runs comparable.
  std::sort(files.begin(), files.end());
  std::map<std::string, Tally> tallies;
  RecreateLimits limits;
  limits.max_inflated = std::size_t{256} << 20;
  const auto all = Clock::now();
  for (const fs::path& path : files) {
    const Bytes bytes = read_file(path);
    const char* kind = kind_of(bytes);
    if (kind == nullptr) continue;
    // Declared outside the stream loop because PNG views point into it until the file is finished.
    std::vector<Bytes> owned;
    std::vector<Stream> streams;
    const std::string k = kind;
    if (k == "gz") gzip_members(bytes, streams);
    if (k == "zip") zip_entries(bytes, streams);
    if (k == "png") png_image(bytes, owned, streams);
    if (k == "pdf") pdf_streams(bytes, streams);
    // This makes a row even for a file in which no stream is found, so the table below has to
    // guard its divisions against zero.
    Tally& t = tallies[k];
    for (const Stream& s : streams) {
      const auto start = Clock::now();
      SearchReport report;
      const auto found = recreate(s.bytes, s.hints, limits, &report);
      t.search_seconds += seconds_since(start);
      t.tries += report.tries;
      if (!report.inflated) {
        ++t.not_inflated;
        continue;
      }
      ++t.streams;
      // Inflated once more, outside the search time, because the sizes are also needed for streams
      // that were not re-created, where found holds nothing.
      const Inflated in = inflate_raw(s.bytes, limits.max_inflated);
      t.stream_bytes += in.stream_size;
      t.inflated_bytes += in.data.size();
      if (!found) {
        if (verbose)
          std::printf("  not re-created: %s (%zu B, %d tries)\n", path.c_str(), in.stream_size, report.tries);
        continue;
      }
      const auto again = Clock::now();
      const Bytes redone = redeflate(found->data, found->params);
      t.redeflate_seconds += seconds_since(again);
      // s.bytes reaches past the stream's end, so matching its beginning is not enough: the length
      // must equal stream_size as well. A mismatch ends the run at once, without the table.
      if (!std::equal(redone.begin(), redone.end(), s.bytes.begin()) || redone.size() != found->stream_size) {
        std::printf("MISMATCH on re-deflate: %s\n", path.c_str());
        return 1;
      }
      ++t.recreated;
      t.recreated_bytes += found->stream_size;
      ++t.found[name_of(found->params)];
    }
  }
  std::printf("%-4s %8s %10s %7s %13s %8s %10s %12s %12s %14s\n", "kind", "streams", "re-created", "share",
              "share of B", "tries", "search s", "ms/stream", "inflated MB", "re-deflate MB/s");
  for (const auto& [kind, t] : tallies) {
    std::printf(
        "%-4s %8d %10d %6.1f%% %12.1f%% %8d %10.2f %12.2f %12.1f %14.1f\n", kind.c_str(), t.streams,
        t.recreated, t.streams ? 100.0 * t.recreated / t.streams : 0.0,
        t.stream_bytes ? 100.0 * static_cast<double>(t.recreated_bytes) / static_cast<double>(t.stream_bytes)
                       : 0.0,
        t.tries, t.search_seconds, t.streams ? 1000 * t.search_seconds / t.streams : 0.0,
        static_cast<double>(t.inflated_bytes) / 1e6,
        t.redeflate_seconds > 0 ? static_cast<double>(t.inflated_bytes) / 1e6 / t.redeflate_seconds : 0.0);
    if (t.not_inflated)
      std::printf("     (%d more streams did not inflate within the cap)\n", t.not_inflated);
    std::string found;
    for (const auto& [name, n] : t.found) found += "  " + name + ": " + std::to_string(n);
    std::printf("     found:%s\n", found.c_str());
  }
  std::printf("%zu files in %.1f s\n", files.size(), seconds_since(all));
  return 0;
}

// --- the exhaustive check ---

Bytes gzip_program(const fs::path& file, int level) {
  // The process number keeps two runs at the same time from writing to one file.
  const std::string out = "/tmp/deflate_bench_" + std::to_string(getpid()) + ".gz";
  // -n leaves the name and time out of the gzip header, which would otherwise differ from the
  // header gzip_member writes.
  const std::string command = "gzip -" + std::to_string(level) + " -n -c '" + file.string() + "' > " + out;
  Bytes b;
  // If the program fails, the result stays empty, and run_sweep counts that as a difference.
  if (std::system(command.c_str()) == 0) b = read_file(out);
  fs::remove(out);
  return b;
}

int run_sweep(const std::vector<std::string>& names) {
  int checked = 0, differ = 0;
  const auto start = Clock::now();
  // One encoder object serves all the parameter sets, so state wrongly carried from one run to the
  // next would show up as a difference.
  ZlibDeflater ours;
  GzipDeflater gzip;
  for (const auto& name : names) {
    const Bytes input = read_file(name);
    for (int level = 1; level <= 9; ++level) {
      for (int mem = 1; mem <= 9; ++mem) {
        for (int window = 9; window <= 15; ++window) {
          for (const bool filtered : {false, true}) {
            // zlib's fast matcher, used for levels 1 to 3, ignores the filtered strategy, so these
            // would repeat the unfiltered sets. That leaves 3 * 63 + 6 * 126 = 945 zlib sets a
            // file, and 954 checks with the nine gzip levels.
            if (filtered && level <= 3) continue;
            const ZlibParams p{level, mem, window, filtered};
            Bytes out;
            ours.run(input, p, out);
            ++checked;
            if (out != installed_zlib(input, p)) {
              ++differ;
              std::printf("differs: %s zlib level %d memLevel %d windowBits %d%s\n", name.c_str(), level, mem,
                          window, filtered ? " filtered" : "");
            }
          }
        }
      }
      const Bytes member = gzip_program(name, level);
      GzipHeader h;
      // gzip marks level 9 with 2 and level 1 with 4 in this header byte. The whole member is
      // compared, so the byte has to agree too.
      h.extra_flags = level == 9 ? 2 : level == 1 ? 4 : 0;
      ++checked;
      if (member.empty() || gzip_member(input, level, h) != member) {
        ++differ;
        std::printf("differs: %s gzip -%d\n", name.c_str(), level);
      }
    }
  }
  std::printf("%d of %d parameter sets differ, %.1f s\n", differ, checked, seconds_since(start));
  return differ == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s speed|recreate|sweep PATH...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  bool verbose = false;
  // -v is recognised only right after the mode, and only recreate makes use of it: it then names
  // the streams that were not re-created.
  if (!rest.empty() && rest[0] == "-v") {
    verbose = true;
    rest.erase(rest.begin());
  }
  if (mode == "speed") return run_speed(rest);
  if (mode == "recreate") return run_recreate(rest, verbose);
  if (mode == "sweep") return run_sweep(rest);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  // Status 2 is for wrong usage; 1 is left for a mismatch found by recreate or sweep.
  return 2;
}

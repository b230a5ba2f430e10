// Re-creates each PNG file's IDAT stream as packing does, codes the entry's payload with the PNG model
// alone and decodes it back, one file at a time on one thread: the files re-created, the payload's size
// and the bytes coded as pixels, the coded size, the model's speed both ways, and that every payload
// comes back exactly (status 1 if one does not).
//   build/png_bench FILE...
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/file_operations.hpp"
#include "app/recreate_filter.hpp"
#include "archive/layout.hpp"
#include "coding/png_coder.hpp"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  int files = 0, recreated = 0, failed = 0;
  std::int64_t in = 0, payload = 0, pixels = 0, coded = 0;
  double pack = 0, unpack = 0;
  for (int i = 1; i < argc; ++i) {
    std::FILE* f = std::fopen(argv[i], "rb");
    if (f == nullptr) continue;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::rewind(f);
    ++files;
    in += size;
    zarvo::RecreateFilter filter(nullptr, true);
    const std::optional<std::uint64_t> hash = zarvo::filter_checked(filter, zarvo::png, f, size);
    std::fclose(f);
    if (!hash) continue;
    ++recreated;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(zarvo::scratch_length(filter)));
    raw.resize(std::fread(raw.data(), 1, raw.size(), filter.scratch));
    std::fclose(filter.scratch);
    filter.scratch = nullptr;
    std::string out;
    const auto t0 = Clock::now();
    const zarvo::PngCodingStats stats = zarvo::encode_png_block(raw.data(), raw.size(), out);
    const auto t1 = Clock::now();
    std::vector<std::uint8_t> back;
    const bool ok = zarvo::decode_png_block(reinterpret_cast<const std::uint8_t*>(out.data()), out.size(),
                                            raw.size(), back) &&
                    back == raw;
    const auto t2 = Clock::now();
    if (!ok) {
      ++failed;
      std::printf("%s: did not come back\n", argv[i]);
    }
    payload += static_cast<std::int64_t>(raw.size());
    pixels += stats.pixel_bytes;
    coded += static_cast<std::int64_t>(out.size());
    pack += std::chrono::duration<double>(t1 - t0).count();
    unpack += std::chrono::duration<double>(t2 - t1).count();
  }
  std::printf(
      "%d files, %d re-created, %lld bytes; payload %lld bytes (%lld as pixels) -> %lld coded; "
      "model %.2f MB/s packing, %.2f MB/s unpacking\n",
      files, recreated, static_cast<long long>(in), static_cast<long long>(payload),
      static_cast<long long>(pixels), static_cast<long long>(coded),
      static_cast<double>(payload) / pack / 1e6, static_cast<double>(payload) / unpack / 1e6);
  return failed > 0 ? 1 : 0;
}

#include "app/warm_up.hpp"

#include <cstring>

#include "coding/bit_coder.hpp"
#include "coding/state_io.hpp"

namespace zarvo {
namespace {

constexpr char kMagic[8] = {'z', 'a', 'r', 'v', 'o', 'W', 'S', 1};
// The scratch stream of a warm-up is the coded training text: never more than this.
constexpr std::uint64_t kScratchLimit = 2 * std::uint64_t{kTrainingLength} + 64;

}  // namespace

bool read_training_text(std::FILE* in, TrainingText& text) {
  text.bytes.resize(kTrainingLength);
  const std::size_t n = std::fread(text.bytes.data(), 1, text.bytes.size(), in);
  text.bytes.resize(n);
  return !std::ferror(in);
}

void code_training_text(Engine& engine, const TrainingText& text, std::FILE* out) {
  BitCoder coder(engine, CoderMode::encoding, out);
  coder.encode_byte(0);
  const std::size_t n = text.bytes.size();
  for (std::size_t i = 0; i < kTrainingLength; ++i) coder.encode_byte(i < n ? text.bytes[i] : -1);
  if (engine.core.state.level > 0) coder.flush();
}

std::uint64_t training_hash(const TrainingText& text) {
  return hash_bytes(text.bytes.data(), text.bytes.size(), text.bytes.size());
}

bool hash_file(const char* path, std::uint64_t& hash) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::vector<unsigned char> buffer(1 << 20);
  hash = 0;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) hash = hash_bytes(buffer.data(), n, hash);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

std::string warm_state_name(int level) {
  return "warm_up_" + std::to_string(level) + ".state";
}

bool save_warm_state(Engine& engine, const WarmStateKey& key, const std::vector<std::uint8_t>& scratch,
                     std::FILE* out) {
  StateWriter w(out);
  w.bytes(kMagic, sizeof kMagic);
  w.shape(static_cast<std::uint64_t>(key.level));
  w.shape(key.training);
  w.shape(key.program);
  w.shape(scratch.size());
  w.bytes(scratch.data(), scratch.size());
  engine.visit_state(w);
  const std::uint64_t checksum = w.checksum();
  return w.ok() && std::fwrite(&checksum, sizeof checksum, 1, out) == 1 && std::fflush(out) == 0;
}

Restore restore_warm_state(Engine& engine, int level, std::uint64_t training, const char* program_path,
                           std::FILE* in, std::vector<std::uint8_t>& scratch) {
  StateReader r(in);
  char magic[sizeof kMagic];
  r.bytes(magic, sizeof magic);
  if (!r.ok() || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return Restore::absent;
  r.shape(static_cast<std::uint64_t>(level));
  r.shape(training);
  if (!r.ok()) return Restore::absent;
  std::uint64_t program = 0;
  if (!hash_file(program_path, program)) return Restore::absent;
  r.shape(program);
  std::uint64_t size = 0;
  r.bytes(&size, sizeof size);
  if (!r.ok() || size > kScratchLimit) return Restore::absent;
  scratch.resize(size);
  r.bytes(scratch.data(), scratch.size());
  if (!r.ok()) return Restore::absent;

  engine.predictor.build_tables();
  engine.visit_state(r);
  std::uint64_t checksum = 0;
  if (!r.ok() || std::fread(&checksum, sizeof checksum, 1, in) != 1 || checksum != r.checksum() ||
      std::fgetc(in) != EOF) {
    return Restore::damaged;
  }
  return Restore::restored;
}

}  // namespace zarvo

#include "archive/block_index.hpp"

#include <algorithm>

#include "archive/layout.hpp"
#include "wrt/stream_length.hpp"

namespace zarvo {

bool stream_length_allowed(const Entry& e, std::uint64_t features) {
  const std::uint64_t n = e.stream_length;
  if (n == 0 || e.size < 0) return false;
  const auto listed = static_cast<std::uint64_t>(e.size);
  if (e.type == jpeg) return n - 1 == listed;  // as stored, in a JPEG block of its own
  // As a re-created entry, in a PNG block of its own.
  if (e.type == png)
    return (features & kFeaturePngBlocks) != 0 && n >= 2 && n <= static_cast<std::uint64_t>(kMostPngBlock);
  if (e.type == recreated) {
    // Only a record that names the feature holds such entries; their streams stay within what the
    // writer lets a stream inflate to.
    return (features & kFeatureRecreatedDeflate) != 0 && n >= 2 &&
           n <= (kMostExpansion + 1) * listed +
                    (static_cast<std::uint64_t>(kExpansionAllowance) + 64) * (e.recreated + 1);
  }
  if (!is_text_type(e.type) && e.type != plain && e.type != executable) return false;
  if (is_text_type(e.type))
    return n >= 1 + kStreamLengthBytes &&
           (n <= kTextStreamAllowance || n - kTextStreamAllowance <= 2 * listed);
  return n - 1 == listed;
}

bool BlockIndex::build(const Trailer& t, int level, std::int64_t data_start, std::int64_t record_start,
                       const std::vector<std::int64_t>* offsets) {
  const std::size_t count = t.blocks.size();
  const std::uint64_t block_size = t.block_size;
  if (block_size < std::uint64_t{kMinBlockSize} || block_size > std::uint64_t{kMaxBlockSize}) return false;
  starts_.assign(count + 1, 0);
  offsets_.assign(count, data_start);
  std::int64_t coded = 0;
  for (std::size_t b = 0; b < count; ++b) {
    const BlockRecord& r = t.blocks[b];
    const bool jpeg_block = r.coder == BlockCoder::jpeg || r.coder == BlockCoder::jpeg_piece;
    const bool png_block = r.coder == BlockCoder::png;
    if (r.coder > BlockCoder::jpeg_piece ||
        (r.coder != BlockCoder::engine && (level == 0 || (t.features & features_of(r.coder)) == 0)) ||
        r.raw_length == 0 ||
        r.raw_length > (jpeg_block  ? static_cast<std::uint64_t>(kMostJpegBlock) + 1
                        : png_block ? static_cast<std::uint64_t>(kMostPngBlock)
                                    : block_size) ||
        (offsets == nullptr &&
         r.coded_length > static_cast<std::uint64_t>(record_start - data_start - coded)) ||
        (level > 0 ? r.coded_length == 0 : r.coded_length != r.raw_length))
      return false;
    offsets_[b] = offsets != nullptr ? (*offsets)[b] : data_start + coded;
    coded += static_cast<std::int64_t>(r.coded_length);
    starts_[b + 1] = starts_[b] + r.raw_length;
  }
  entry_starts_.assign(t.entries.size() + 1, 0);
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    const Entry& e = t.entries[i];
    const std::uint64_t n = e.stream_length;
    if (n > starts_[count] - entry_starts_[i] || !stream_length_allowed(e, t.features)) return false;
    entry_starts_[i + 1] = entry_starts_[i] + n;
  }
  if (count == 0 || (offsets == nullptr && data_start + coded != record_start) ||
      entry_starts_.back() != starts_[count])
    return false;
  // A PNG entry fills a PNG block; a JPEG entry a JPEG block, or one of its first bytes and pieces of
  // the rest; those blocks hold nothing else, and every other entry lies in the engine's blocks.
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    const std::size_t first = block_of(entry_starts_[i]), last = block_of(entry_starts_[i + 1] - 1);
    const int type = t.entries[i].type;
    if (type == jpeg || type == png) {
      if (starts_[first] != entry_starts_[i] || starts_[last + 1] != entry_starts_[i + 1] ||
          t.blocks[first].coder != (type == jpeg ? BlockCoder::jpeg : BlockCoder::png) ||
          (type == png && first != last))
        return false;
    }
    for (std::size_t b = type == jpeg || type == png ? first + 1 : first; b <= last; ++b) {
      if (t.blocks[b].coder != (type == jpeg ? BlockCoder::jpeg_piece : BlockCoder::engine)) return false;
    }
  }
  for (std::size_t b = 0; b + 1 < count; ++b) {
    const std::uint64_t raw = t.blocks[b].raw_length;
    // Blocks end where a JPEG or PNG block begins or ends.
    if (raw == block_size || t.blocks[b].coder != BlockCoder::engine ||
        t.blocks[b + 1].coder != BlockCoder::engine)
      continue;
    const auto next = std::lower_bound(entry_starts_.begin(), entry_starts_.end(), starts_[b + 1]);
    if (next == entry_starts_.end() || *next != starts_[b + 1]) return false;
    const auto entry = static_cast<std::size_t>(next - entry_starts_.begin());
    const std::uint64_t expected = static_cast<std::uint64_t>(t.entries[entry].size) + 1;
    if (expected > block_size || expected <= block_size - raw) return false;
  }
  return true;
}

std::size_t BlockIndex::block_of(std::uint64_t at) const {
  return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin() - 1);
}

}  // namespace zarvo

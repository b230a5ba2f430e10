#include "archive/block_index.hpp"

#include <algorithm>

namespace zarvo {

bool BlockIndex::build(const Trailer& t, std::int64_t data_start, std::int64_t record_start) {
  const std::size_t count = t.blocks.size();
  starts_.assign(count + 1, 0);
  offsets_.assign(count, data_start);
  std::int64_t coded = 0;
  for (std::size_t b = 0; b < count; ++b) {
    const BlockRecord& r = t.blocks[b];
    if (r.raw_length == 0 || r.raw_length > (std::uint64_t{1} << 40) ||
        r.coded_length > static_cast<std::uint64_t>(record_start - data_start - coded))
      return false;
    offsets_[b] = data_start + coded;
    coded += static_cast<std::int64_t>(r.coded_length);
    starts_[b + 1] = starts_[b] + r.raw_length;
  }
  entry_starts_.assign(t.entries.size() + 1, 0);
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    const std::uint64_t n = t.entries[i].stream_length;
    if (n == 0 || n > starts_[count] - entry_starts_[i]) return false;
    entry_starts_[i + 1] = entry_starts_[i] + n;
  }
  return count > 0 && data_start + coded == record_start && entry_starts_.back() == starts_[count];
}

std::size_t BlockIndex::block_of(std::uint64_t at) const {
  return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin() - 1);
}

}  // namespace zarvo

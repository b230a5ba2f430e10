// What the block form adds to the archive layout: its header line, which a reader of the one-stream
// forms refuses ("zarvo -" is not its start), and the default block size of each level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo {

// "zarvo:B+" and the level digit, as long as the default form's "zarvo -+" and digit, so that the header
// can be written once the run knows it made more than one block.
constexpr std::string_view kBlockHeaderStart = "zarvo:B+";

inline std::string block_header(int level) {
  return std::string(kBlockHeaderStart) + static_cast<char>('0' + level);
}

inline bool is_block_header(std::string_view line) {
  return line.size() == kBlockHeaderStart.size() + 1 &&
         line.substr(0, kBlockHeaderStart.size()) == kBlockHeaderStart && line.back() >= '0' &&
         line.back() <= '9';
}

// The block sizes -b takes; a record that claims another was not made by a writer.
constexpr std::int64_t kMinBlockSize = 4096;
constexpr std::int64_t kMaxBlockSize = std::int64_t{1} << 30;

// Bytes of the entry stream in a block, by level. A block costs about 8-12 KB of extra archive at
// level 4 (its engine starts from the warm state instead of from what came before), so a block must
// be large enough for that to matter little and small enough to give every core work.
std::int64_t default_block_size(int level);

}  // namespace zarvo

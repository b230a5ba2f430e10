/*
 * Turns the matches and literals gathered for one block into deflate bits, in whichever form takes
 * the fewest bytes: stored, fixed trees or trees of its own. flush() builds the literal and
 * distance trees first, then the tree that codes their lengths, since each step needs the result
 * before it. The builds add up the cost of the fixed and dynamic forms as they go, so the choice
 * is made before a bit is written. The symbol counts and costs belong to one block and
 * start_block() clears them for the next.
 */
#include "deflate/block_coder.hpp"

#include <algorithm>
#include <bit>

namespace zarvo::deflate {
namespace {

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Only the three repeat codes, 16 to 18, carry extra bits, which hold the repeat count.
constexpr std::uint8_t kLengthCodeExtra[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which a dynamic header lists the code length alphabet's lengths.
constexpr std::uint8_t kLengthOrder[kLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr int kRepeatPrevious = 16;  // 3-6 copies of the previous length
constexpr int kRepeatZero = 17;      // 3-10 zeros
constexpr int kRepeatZeroLong = 18;  // 11-138 zeros

struct LengthTables {
  std::uint8_t code[256]{};  // match length - 3 -> 0..28
  std::uint8_t base[29]{};   // first length - 3 of each code
  // First distance - 1 of each code.
  std::uint16_t distance_base[30]{};
};

constexpr LengthTables make_length_tables() {
  LengthTables t;
  int length = 0;
  for (int c = 0; c < 28; ++c) {
    t.base[c] = static_cast<std::uint8_t>(length);
    // Codes 0 to 27 fill all 256 entries exactly. Code 8, with one extra bit, has base 8 and takes
    // entries 8 and 9, which are lengths 11 and 12.
    for (int i = 0; i < (1 << kLengthExtra[c]); ++i) t.code[length++] = static_cast<std::uint8_t>(c);
  }
  // Length 258 has a code of its own, although code 27's range reaches it too.
  t.code[255] = 28;
  int distance = 0;
  for (int c = 0; c < 30; ++c) {
    t.distance_base[c] = static_cast<std::uint16_t>(distance);
    distance += 1 << kDistanceExtra[c];
  }
  return t;
}
constexpr LengthTables kTables = make_length_tables();

// Huffman codes go out from their top bit while BitWriter sends the lowest bit first, so codes are
// stored reversed: 110 becomes 011.
std::uint16_t reverse_bits(unsigned code, int len) {
  unsigned r = 0;
  for (int i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return static_cast<std::uint16_t>(r);
}

}  // namespace

// Beyond the first four, each power of two is split into two codes by the bit below the top one.
// Distance 10 gives d = 9 (1001), top = 3 and a next bit of 0, hence code 6. The distance must be
// at least 1.
int distance_code(unsigned distance) {
  const unsigned d = distance - 1;
  if (d < 4) return static_cast<int>(d);
  const int top = std::bit_width(d) - 1;
  return 2 * top + static_cast<int>((d >> (top - 1)) & 1);
}

// Takes lengths 3 to 258: 3 gives symbol 257 and 258 gives 285.
int length_symbol(unsigned length) {
  return kEndOfBlock + 1 + kTables.code[length - kMinMatch];
}

BlockCoder::BlockCoder(std::size_t capacity) : distance_(capacity), value_(capacity) {
  // The fixed trees: their lengths are the format's, their codes come from the same code assignment.
  std::array<std::uint16_t, 16> per_length{};
  // Symbols 286 and 287 are never sent but must be counted, because the number of 8-bit codes sets
  // where the 9-bit codes start: (48 + 152) * 2 = 400.
  for (int n = 0; n < 288; ++n) {
    const int len = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
    fixed_literals_.len[static_cast<std::size_t>(n)] = static_cast<std::uint16_t>(len);
    ++per_length[static_cast<std::size_t>(len)];
  }
  assign_codes(fixed_literals_, 287, per_length);
  for (int n = 0; n < kDistanceCodes; ++n) {
    fixed_distances_.len[static_cast<std::size_t>(n)] = 5;
    fixed_distances_.code[static_cast<std::size_t>(n)] = reverse_bits(static_cast<unsigned>(n), 5);
  }
  start_block();
}

// Sets the block ends that flush() compares with its own. Only the pointer is kept, so the tokens
// must outlive their use here.
void BlockCoder::expect(const StreamTokens* tokens) {
  start_block();
  expected_ = tokens;
  seen_ = blocks_done_ = 0;
  departed_ = false;
}

void BlockCoder::start_block() {
  for (Tree* t : {&literals_, &distances_, &lengths_}) std::fill(t->freq.begin(), t->freq.end(), 0u);
  // Each block sends its end marker once, so the literal tree must always have a code for it.
  literals_.freq[kEndOfBlock] = 1;
  dynamic_bits_ = fixed_bits_ = 0;
  count_ = matches_ = 0;
}

// Restores the heap below k, given that both subtrees of k are heaps already. The heap counts from
// 1, so the children of k are 2k and 2k + 1; the moving node is held in v and written once at its
// final place.
void BlockCoder::sift_down(const Tree& tree, int k) {
  // Ties in frequency go to the shallower subtree, which keeps code lengths short.
  const auto smaller = [&](int a, int b) {
    const auto fa = tree.freq[static_cast<std::size_t>(a)], fb = tree.freq[static_cast<std::size_t>(b)];
    return fa < fb ||
           (fa == fb && depth_[static_cast<std::size_t>(a)] <= depth_[static_cast<std::size_t>(b)]);
  };
  const int v = heap_[static_cast<std::size_t>(k)];
  for (int j = k << 1; j <= heap_len_; j <<= 1) {
    if (j < heap_len_ && smaller(heap_[static_cast<std::size_t>(j + 1)], heap_[static_cast<std::size_t>(j)]))
      ++j;
    if (smaller(v, heap_[static_cast<std::size_t>(j)])) break;
    heap_[static_cast<std::size_t>(k)] = heap_[static_cast<std::size_t>(j)];
    k = j;
  }
  heap_[static_cast<std::size_t>(k)] = v;
}

// Builds a Huffman tree from tree.freq, fills in its lengths and codes, and adds the block's cost
// to dynamic_bits_ and fixed_bits_. The live heap grows from the low end of heap_ while the nodes
// already taken pile up from the high end.
void BlockCoder::build(Tree& tree, const Alphabet& alphabet) {
  heap_len_ = 0;
  heap_max_ = kNodes;
  int max_code = -1;
  for (int n = 0; n < alphabet.size; ++n) {
    const auto i = static_cast<std::size_t>(n);
    if (tree.freq[i] != 0) {
      heap_[static_cast<std::size_t>(++heap_len_)] = max_code = n;
      depth_[i] = 0;
    } else {
      tree.len[i] = 0;
    }
  }
  // A tree needs two codes: the format wants at least one distance code, and a code of one symbol
  // would have length 0. The added symbols are 0 or 1 (no extra bits) and are counted as if sent.
  while (heap_len_ < 2) {
    // A block without matches gets distance codes 0 and 1 this way.
    const int node = max_code < 2 ? ++max_code : 0;
    heap_[static_cast<std::size_t>(++heap_len_)] = node;
    tree.freq[static_cast<std::size_t>(node)] = 1;
    depth_[static_cast<std::size_t>(node)] = 0;
    // The symbol is never sent, so the one bit that assign_lengths will charge for it is taken
    // back in advance.
    --dynamic_bits_;
    if (alphabet.fixed != nullptr) fixed_bits_ -= alphabet.fixed->len[static_cast<std::size_t>(node)];
  }
  tree.max_code = max_code;
  for (int n = heap_len_ / 2; n >= 1; --n) sift_down(tree, n);

  // Inner nodes are numbered from the alphabet's size up, so an index above max_code marks a node
  // that is not a leaf.
  int node = alphabet.size;
  do {
    const int n = heap_[1];
    heap_[1] = heap_[static_cast<std::size_t>(heap_len_--)];
    sift_down(tree, 1);
    const int m = heap_[1];
    // The heap's top end keeps every node in the order taken, for the length pass.
    heap_[static_cast<std::size_t>(--heap_max_)] = n;
    heap_[static_cast<std::size_t>(--heap_max_)] = m;
    const auto un = static_cast<std::size_t>(n), um = static_cast<std::size_t>(m);
    const auto parent = static_cast<std::size_t>(node);
    tree.freq[parent] = tree.freq[un] + tree.freq[um];
    depth_[parent] = static_cast<std::uint8_t>(std::max(depth_[un], depth_[um]) + 1);
    tree.parent[un] = tree.parent[um] = static_cast<std::uint16_t>(node);
    // The new parent takes the place of m, so each round leaves one node fewer in the heap.
    heap_[1] = node++;
    sift_down(tree, 1);
  } while (heap_len_ >= 2);
  heap_[static_cast<std::size_t>(--heap_max_)] = heap_[1];

  assign_lengths(tree, alphabet);
  assign_codes(tree, max_code, per_length_);
}

// Walks the taken nodes from the root down, so a node's parent has its length before the node
// needs it. Lengths beyond max_len are cut to it and counted, inner nodes included, then repaired
// below.
void BlockCoder::assign_lengths(Tree& tree, const Alphabet& alphabet) {
  per_length_.fill(0);
  tree.len[static_cast<std::size_t>(heap_[static_cast<std::size_t>(heap_max_)])] = 0;  // the root
  int overflow = 0;
  int h = heap_max_ + 1;
  for (; h < kNodes; ++h) {
    const auto n = static_cast<std::size_t>(heap_[static_cast<std::size_t>(h)]);
    int bits = tree.len[tree.parent[n]] + 1;
    if (bits > alphabet.max_len) {
      bits = alphabet.max_len;
      ++overflow;
    }
    tree.len[n] = static_cast<std::uint16_t>(bits);
    if (static_cast<int>(n) > tree.max_code) continue;  // an inner node
    ++per_length_[static_cast<std::size_t>(bits)];
    const int extra = static_cast<int>(n) >= alphabet.extra_from
                          ? alphabet.extra[n - static_cast<std::size_t>(alphabet.extra_from)]
                          : 0;
    const std::uint64_t f = tree.freq[n];
    dynamic_bits_ += f * static_cast<std::uint64_t>(bits + extra);
    if (alphabet.fixed != nullptr)
      fixed_bits_ += f * static_cast<std::uint64_t>(alphabet.fixed->len[n] + extra);
  }
  if (overflow == 0) return;

  // Too deep: move the deepest permitted leaves down one level, two overflowed leaves at a time,
  // then hand the lengths out again in order of frequency.
  const auto max_len = static_cast<std::size_t>(alphabet.max_len);
  // A leaf at the found level becomes an inner node whose two children are itself and an
  // overflowed leaf. With a limit of 7 and a leaf at 6, level 6 loses one and level 7 gains two
  // and loses one, so the number of leaves stays the same.
  do {
    std::size_t bits = max_len - 1;
    while (per_length_[bits] == 0) --bits;
    --per_length_[bits];
    per_length_[bits + 1] = static_cast<std::uint16_t>(per_length_[bits + 1] + 2);
    --per_length_[max_len];
    overflow -= 2;
  } while (overflow > 0);
  // h stands at the end of heap_, where the least frequent nodes are, so these get the longest
  // lengths.
  for (int bits = alphabet.max_len; bits != 0; --bits) {
    for (int left = per_length_[static_cast<std::size_t>(bits)]; left != 0;) {
      const int m = heap_[static_cast<std::size_t>(--h)];
      if (m > tree.max_code) continue;
      const auto um = static_cast<std::size_t>(m);
      if (tree.len[um] != bits) {
        // The first pass has charged the old length, so only the difference is added; extra bits
        // and the fixed cost do not change.
        dynamic_bits_ += (static_cast<std::uint64_t>(bits) - tree.len[um]) * tree.freq[um];
        tree.len[um] = static_cast<std::uint16_t>(bits);
      }
      --left;
    }
  }
}

// Gives codes of equal length consecutive values in symbol order, which lets a decoder rebuild
// them from the lengths alone. Lengths 2, 1, 3, 3 give next = 0, 2, 6 for one to three bits, hence
// codes 10, 0, 110, 111 before reversal. per_length[0] must be 0, or every code would shift.
void BlockCoder::assign_codes(Tree& tree, int max_code, const std::array<std::uint16_t, 16>& per_length) {
  std::array<unsigned, 16> next{};
  unsigned code = 0;
  for (std::size_t bits = 1; bits < 16; ++bits) {
    code = (code + per_length[bits - 1]) << 1;
    next[bits] = code & 0xffff;
  }
  for (int n = 0; n <= max_code; ++n) {
    const auto i = static_cast<std::size_t>(n);
    const int len = tree.len[i];
    if (len != 0) tree.code[i] = reverse_bits(next[static_cast<std::size_t>(len)]++, len);
  }
}

namespace {

// Walks a tree's code lengths as the header codes them: runs of a length become a repeat code where
// long enough. Calls emit(symbol, repeat count) per code of the length alphabet.
template <typename Emit>
void walk_length_runs(const std::uint16_t* len, int max_code, Emit&& emit) {
  int previous = -1;
  int next = len[0];
  int count = 0;
  // A new nonzero length is sent once itself and then repeated up to 6 times, which makes 7. Eight
  // 5s come out as 5, a repeat of 6, and 5.
  int max_count = next == 0 ? 138 : 7;
  int min_count = next == 0 ? 3 : 4;
  for (int n = 0; n <= max_code; ++n) {
    const int current = next;
    // No length equals 0xffff, so the last run always ends at max_code.
    next = n + 1 <= max_code ? len[n + 1] : 0xffff;
    if (++count < max_count && current == next) continue;
    if (count < min_count) {
      for (int i = 0; i < count; ++i) emit(current, 0);
    } else if (current != 0) {
      if (current != previous) {
        // Code 16 copies the length before it, so a changed length must go out once first.
        emit(current, 0);
        --count;
      }
      emit(kRepeatPrevious, count);
    } else if (count <= 10) {
      emit(kRepeatZero, count);
    } else {
      emit(kRepeatZeroLong, count);
    }
    count = 0;
    previous = current;
    // When a run was cut at its limit and the same length goes on, the repeat code can follow
    // directly, so 3 copies are enough.
    if (next == 0) {
      max_count = 138, min_count = 3;
    } else if (current == next) {
      max_count = 6, min_count = 3;
    } else {
      max_count = 7, min_count = 4;
    }
  }
}

}  // namespace

// Counting and sending share one walk, so each symbol that send_lengths emits has been counted and
// has a code.
void BlockCoder::count_length_runs(const Tree& tree) {
  walk_length_runs(tree.len.data(), tree.max_code,
                   [&](int symbol, int) { ++lengths_.freq[static_cast<std::size_t>(symbol)]; });
}

void BlockCoder::send_lengths(const Tree& tree, BitWriter& out) const {
  walk_length_runs(tree.len.data(), tree.max_code, [&](int symbol, int count) {
    const auto s = static_cast<std::size_t>(symbol);
    out.put(lengths_.code[s], lengths_.len[s]);
    if (symbol == kRepeatPrevious) out.put(static_cast<std::uint32_t>(count - 3), 2);
    if (symbol == kRepeatZero) out.put(static_cast<std::uint32_t>(count - 3), 3);
    if (symbol == kRepeatZeroLong) out.put(static_cast<std::uint32_t>(count - 11), 7);
  });
}

// Needs both other trees built. Returns the last rank in kLengthOrder that must be sent: unused
// lengths at the tail are dropped, but at least four stay, the fewest the header can state.
int BlockCoder::build_length_tree() {
  count_length_runs(literals_);
  count_length_runs(distances_);
  build(lengths_, Alphabet{nullptr, kLengthCodeExtra, 0, kLengthCodes, 7});
  int last = kLengthCodes - 1;
  while (last >= 3 && lengths_.len[kLengthOrder[last]] == 0) --last;
  // Three bits per listed length, then the header's three count fields.
  dynamic_bits_ += 3 * (static_cast<std::uint64_t>(last) + 1) + 5 + 5 + 4;
  return last;
}

void BlockCoder::send_symbols(const Tree& lit, const Tree& dist, BitWriter& out) const {
  for (std::size_t i = 0; i < count_; ++i) {
    const unsigned distance = distance_[i];
    const unsigned value = value_[i];
    // Distance 0 marks a literal, whose byte is in value; otherwise value is the match length - 3.
    if (distance == 0) {
      out.put(lit.code[value], lit.len[value]);
      continue;
    }
    const unsigned lcode = kTables.code[value];
    const auto lsym = static_cast<std::size_t>(kEndOfBlock + 1) + lcode;
    out.put(lit.code[lsym], lit.len[lsym]);
    if (kLengthExtra[lcode] != 0) out.put(value - kTables.base[lcode], kLengthExtra[lcode]);
    const auto dcode = static_cast<std::size_t>(distance_code(distance));
    out.put(dist.code[dcode], dist.len[dcode]);
    if (kDistanceExtra[dcode] != 0)
      out.put(distance - 1 - kTables.distance_base[dcode], kDistanceExtra[dcode]);
  }
  out.put(lit.code[kEndOfBlock], lit.len[kEndOfBlock]);
}

void BlockCoder::flush(const std::uint8_t* raw, std::uint64_t raw_size, bool last, BitWriter& out) {
  // Notes that this block ends after a different number of tokens than the expected one; the mark
  // stays until expect() clears it.
  if (expected_ != nullptr && blocks_done_ < expected_->block_ends.size() &&
      expected_->block_ends[blocks_done_] != seen_) {
    departed_ = true;
  }
  ++blocks_done_;
  build(literals_, Alphabet{&fixed_literals_, kLengthExtra, kEndOfBlock + 1, kLiteralCodes, 15});
  build(distances_, Alphabet{&fixed_distances_, kDistanceExtra, 0, kDistanceCodes, 15});
  const int last_length = build_length_tree();

  // Costs are compared in whole bytes: 3 bits of block header, and 7 to round up. A tie goes to
  // the fixed trees, and to the stored form before either.
  std::uint64_t best = (dynamic_bits_ + 3 + 7) >> 3;
  const std::uint64_t fixed = (fixed_bits_ + 3 + 7) >> 3;
  if (fixed <= best) best = fixed;
  const std::uint32_t final_bit = last ? 1 : 0;
  // The 4 bytes are the size and its complement. They hold 16 bits each, so raw_size may be at
  // most 65535; a null raw rules this form out.
  if (raw != nullptr && raw_size + 4 <= best) {
    out.put(final_bit, 3);
    // The sizes must start on a byte boundary, and put_bytes would otherwise overtake the bits
    // still held.
    out.align();
    const auto n = static_cast<std::uint16_t>(raw_size);
    const auto complement = static_cast<std::uint16_t>(~n);
    const std::uint8_t sizes[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                   static_cast<std::uint8_t>(complement),
                                   static_cast<std::uint8_t>(complement >> 8)};
    out.put_bytes(sizes, 4);
    out.put_bytes(raw, static_cast<std::size_t>(raw_size));
  } else if (fixed == best) {
    // The lowest bit marks the last block and the two above it the type, so type 1 adds 2 and type
    // 2 adds 4.
    out.put(2 + final_bit, 3);
    send_symbols(fixed_literals_, fixed_distances_, out);
  } else {
    out.put(4 + final_bit, 3);
    // The header stores these counts less their minimum. The end marker keeps literals_.max_code
    // at 256 or more, so this cannot go negative.
    out.put(static_cast<std::uint32_t>(literals_.max_code + 1 - 257), 5);
    out.put(static_cast<std::uint32_t>(distances_.max_code), 5);
    out.put(static_cast<std::uint32_t>(last_length + 1 - 4), 4);
    for (int rank = 0; rank <= last_length; ++rank) out.put(lengths_.len[kLengthOrder[rank]], 3);
    send_lengths(literals_, out);
    send_lengths(distances_, out);
    send_symbols(literals_, distances_, out);
  }
  start_block();
  // Only the last block is padded; others leave their final bits held for the next one to
  // continue.
  if (last) out.align();
}

}  // namespace zarvo::deflate

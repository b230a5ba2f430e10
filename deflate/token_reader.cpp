/*
 * Turns the leading blocks of a raw deflate stream into a flat list of literals and matches, with
 * no window and no inflated bytes. read_tokens pulls bits through one BitReader, sets up the two
 * codes of each block, fixed or decoded by read_dynamic, and decodes symbols until the block ends.
 * There is no error result: whatever stops the reading, the tokens gathered so far are returned,
 * and block_ends tells which of them belong to completed blocks.
 */
#include "deflate/token_reader.hpp"

#include <array>

namespace zarvo::deflate {
namespace {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> in) : in_(in) {}
  // Past the end every bit reads 0 and `overrun` is set.
  unsigned bits(int n) {
    // Deflate packs plain numbers lowest bit first, so the bits 1, 1, 0 in reading order give 3.
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v |= bit() << i;
    return v;
  }
  unsigned bit() {
    if (at_ >= in_.size()) {
      overrun = true;
      return 0;
    }
    const unsigned b = (in_[at_] >> used_) & 1;
    if (++used_ == 8) used_ = 0, ++at_;
    return b;
  }
  bool overrun = false;

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
  int used_ = 0;
};

// A canonical code decoded one bit at a time: plenty for the few blocks the search looks at.
struct Code {
  std::array<std::uint16_t, 16> count{};
  std::array<std::uint16_t, 320> symbol{};

  // Sorts the symbols by code length, then by value, which is all a canonical code needs. `left`
  // counts the codes still free at each length. An incomplete code is accepted; its unused bit
  // patterns make decode return -1.
  bool build(const std::uint8_t* lengths, int n) {
    count.fill(0);
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    int left = 1;
    for (int len = 1; len < 16; ++len) {
      left = (left << 1) - count[static_cast<std::size_t>(len)];
      if (left < 0) return false;  // over-subscribed
    }
    std::array<std::uint16_t, 16> offset{};
    for (std::size_t len = 1; len < 15; ++len)
      offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
    for (int i = 0; i < n; ++i) {
      if (lengths[i] != 0) symbol[offset[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    return true;
  }

  // Huffman codes arrive highest bit first. `first` is the lowest code of the current length and
  // `index` the place of its symbol. With lengths 2, 1, 3, 3 for symbols 0 to 3, the bits 1, 1, 0
  // reach length 3 with code 6, first 6 and index 2, which is symbol 2.
  int decode(BitReader& in) const {
    int code = 0, first = 0, index = 0;
    for (std::size_t len = 1; len < 16; ++len) {
      code |= static_cast<int>(in.bit());
      const int n = count[len];
      if (code - n < first) return symbol[static_cast<std::size_t>(index + code - first)];
      index += n;
      first = (first + n) << 1;
      code <<= 1;
      if (in.overrun) return -1;
    }
    return -1;
  }
};

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                             33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

bool read_dynamic(BitReader& in, Code& lit, Code& dist) {
  const int nlen = static_cast<int>(in.bits(5)) + 257;
  const int ndist = static_cast<int>(in.bits(5)) + 1;
  const int ncode = static_cast<int>(in.bits(4)) + 4;
  if (nlen > 286 || ndist > 30) return false;
  std::uint8_t lengths[320] = {};
  // Lengths come in kOrder, and those not sent stay 0, meaning the symbol is unused.
  for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<std::uint8_t>(in.bits(3));
  Code lens;
  if (!lens.build(lengths, 19)) return false;
  std::uint8_t all[320] = {};
  // Both codes' lengths form one sequence, so a repeat may run from the literal lengths into the
  // distance lengths; they are split only after the loop.
  for (int i = 0; i < nlen + ndist;) {
    const int s = lens.decode(in);
    if (s < 0) return false;
    if (s < 16) {
      all[i++] = static_cast<std::uint8_t>(s);
      continue;
    }
    int repeat = 0;
    std::uint8_t len = 0;
    if (s == 16) {
      if (i == 0) return false;
      len = all[i - 1];
      repeat = 3 + static_cast<int>(in.bits(2));
    } else if (s == 17) {
      repeat = 3 + static_cast<int>(in.bits(3));
    } else {
      repeat = 11 + static_cast<int>(in.bits(7));
    }
    if (i + repeat > nlen + ndist) return false;
    while (repeat-- > 0) all[i++] = len;
  }
  return !in.overrun && lit.build(all, nlen) && dist.build(all + nlen, ndist);
}

}  // namespace

StreamTokens read_tokens(std::span<const std::uint8_t> stream, std::size_t max_tokens) {
  StreamTokens t;
  BitReader in(stream);
  Code lit, dist;
  for (bool last = false, first = true; !last; first = false) {
    last = in.bit() != 0;
    const unsigned type = in.bits(2);
    if (first) t.first_block_final = last;
    if (type == 1) {
      std::uint8_t lengths[320];
      for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
      for (int i = 288; i < 318; ++i) lengths[i] = 5;
      lit.build(lengths, 288);
      // Only 30 of the 32 five-bit codes are given symbols, so the other two decode to -1 and end
      // the reading.
      dist.build(lengths + 288, 30);
    } else if (type != 2 || !read_dynamic(in, lit, dist)) {
      return t;  // stored, reserved or damaged: nothing more is known
    }
    for (;;) {
      const int s = lit.decode(in);
      // A code cut off by the end of the input can still decode from the zero bits supplied there,
      // hence the separate overrun test.
      if (s < 0 || in.overrun) return t;
      if (s == 256) break;
      // Tested after the end-of-block symbol, so a block that ends at exactly max_tokens still
      // gets its entry in block_ends.
      if (t.distance.size() == max_tokens) return t;
      if (s < 256) {
        t.distance.push_back(0);
        t.value.push_back(static_cast<std::uint16_t>(s));
        continue;
      }
      const int code = s - 257;
      // The fixed code also has codes for 286 and 287, which stand for no length and would index
      // past the tables.
      if (code >= 29) return t;
      // Symbol 265 gives code 8: base 11 and one extra bit, so length 11 or 12.
      const unsigned length = kLengthBase[code] + in.bits(kLengthExtraBits[code]);
      const int d = dist.decode(in);
      if (d < 0 || d >= 30) return t;
      const unsigned distance = kDistanceBase[d] + in.bits(kDistanceExtraBits[d]);
      // The largest distance is 24577 + 8191 = 32768, which fits 16 bits.
      t.distance.push_back(static_cast<std::uint16_t>(distance));
      t.value.push_back(static_cast<std::uint16_t>(length));
    }
    t.block_ends.push_back(t.distance.size());
  }
  return t;
}

}  // namespace zarvo::deflate

// The compact layout of the block form: the list and every check value coded small, and placed so that
// a reader going front to back (a pipe) has everything that vouches for an entry by the end of the
// entry's last block.
//
//   "zarvo:C+N" CRLF
//   the head piece: the entries' names (each as the bytes it shares with the name before and the
//     rest), sizes, modes and times, the training text's fingerprint, the block size and the largest
//     JPEG entry
//   for each block: its head piece (the features it needs, its lengths, coder and check value, and for
//     each entry that ends in it the type, stream length, check value and streams re-created, with the
//     dictionaries those entries are the first to need), then its coded bytes
//   an empty piece, the end
//
// A piece is a varint raw length, a varint coded length, the raw fields coded by the metadata coder
// (coding/metadata_coder.hpp) and a check value: XXH3-64 of the check value before it (for the head,
// of the header line) and of the piece's bytes. Chained so, no piece can be dropped, repeated or moved
// unseen, and each is checked before it is decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_input.hpp"
#include "archive/record.hpp"

namespace zarvo {

struct CompactHead {
  std::uint64_t training_hash = 0;
  std::uint64_t block_size = 0;
  // The workers' budget, known before any block is read: the largest JPEG, and the most a PNG block
  // may hold when PNGs may be among the entries (0 when none is).
  std::int64_t largest_jpeg = 0;
  std::int64_t largest_png = 0;
  std::vector<Entry> entries;  // name, size, mode and time
};

std::string encode_head(const CompactHead& head);
// False when the fields are not what encode_head writes: cut, left over, or out of range (a name
// longer than the list allows, a time's nanoseconds past a second, sizes past 2^63).
bool parse_head(std::string_view raw, CompactHead& head);

struct BlockHead {
  std::uint64_t features = 0;  // kFeature*, of this block and its entries
  BlockRecord block;
  // The entries that end in the block, in order: their type, stream length, check value and streams
  // re-created. An empty entry's check value is that of no bytes, and is not stored.
  std::vector<Entry> ended;
  std::vector<DictionaryRecord> dictionaries;  // the ones the ended entries are the first to need
};

// ended's sizes must be those of the list.
std::string encode_block_head(const BlockHead& head);
// next: the entries not yet ended, in list order, which give the sizes; fills ended with as many as
// the head names. False when the fields are not what encode_block_head writes.
bool parse_block_head(std::string_view raw, const Entry* next, std::size_t available, BlockHead& head);

// The chain's start: the check value of the header line.
std::uint64_t chain_start(std::string_view header_line);
// The piece's bytes for raw (empty: the end), the chain moved on to its check value.
std::string frame_piece(std::string_view raw, std::uint64_t& chain);

// Reads the piece at at: its raw fields into raw, at moved past it, the chain moved on. False when it
// is cut, fails its check value or does not decode; nothing is allocated beyond the limits of
// layout.hpp, nor beyond what the input holds.
bool read_piece(const ArchiveInput& input, std::int64_t& at, std::uint64_t& chain, std::string& raw);

}  // namespace zarvo

// The filter of re-created entries: the deflate streams found in a file (gzip members, zip entries, PDF
// streams) are stored as their inflated bytes and the parameters under which our encoders write them
// again exactly; the bytes around them are stored as they are. Packing checks every entry by decoding
// it back, as for the word transform, so a stream is never stored in a form that does not come back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "app/entry_filter.hpp"

namespace zarvo {

// Whether a file of these first bytes holds deflate streams the filter looks for.
bool holds_deflate_streams(const std::uint8_t* head, std::size_t size);
// Whether they start a PNG file, whose IDAT stream the filter re-creates in a PNG entry.
bool is_png(const std::uint8_t* head, std::size_t size);

class RecreateFilter final : public FileFilter {
 public:
  // png: a PNG entry's payload (one PNG segment among stored bytes) rather than a re-created entry's.
  explicit RecreateFilter(ByteSource* from, bool png = false) : FileFilter(from), png_(png) {}
  void encode(std::FILE* input, std::int64_t length) override;
  int decode() override;
  bool ends_whole() override;
  // Nothing was re-created: the entry is better coded as it was classified.
  bool declined() const override { return streams_ == 0; }
  std::uint32_t streams() const { return streams_; }

 private:
  void encode_png(std::span<const std::uint8_t> all);
  // The PNG segment after its kind byte: the IDAT chunks written again into out_.
  bool next_png_segment();
  std::int64_t source_varint();
  int source_byte();
  // Reads the next segment's head (and a stream's inflated bytes); false at the payload's end or where
  // it is damaged.
  bool next_segment();
  // Moves to the next segment that has bytes to give.
  void advance();

  bool png_;
  std::uint32_t streams_ = 0;      // re-created by encode
  std::int64_t stored_left_ = 0;   // of the stored segment being read
  std::vector<std::uint8_t> out_;  // a re-deflated stream being given out
  std::size_t out_at_ = 0;
  std::int64_t inflated_ = 0;  // all the entry's streams so far
  bool started_ = false;
  bool png_read_ = false;  // the PNG entry's one PNG segment
  bool ended_ = false;     // the end segment was read
  bool damaged_ = false;   // the payload is not what a writer makes
};

}  // namespace zarvo

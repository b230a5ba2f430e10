// The integrity record that ends the default and block forms: check values of what precedes it and of
// every entry, each entry's mode and time, fingerprints of the training text and of the dictionaries the
// run used, and a footer that lets a reader find the record from the file's end. Two versions: "zvT1"
// (one stream: fixed-width fields) and "zvT2" (blocks: the block index, and per entry its stream length
// and type besides, in varints coded against the entry before).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarvo {

// Entries whose payload holds deflate streams inflated, re-deflated by the encoders of deflate/.
constexpr std::uint64_t kFeatureRecreatedDeflate = 1;
// Blocks coded by the JPEG model instead of the engine: each block record names its coder.
constexpr std::uint64_t kFeatureJpegBlocks = 2;
// Blocks coded by the PNG model, each holding one PNG entry (its IDAT stream re-created).
constexpr std::uint64_t kFeaturePngBlocks = 4;
// A JPEG entry cut into pieces: a JPEG block of its first bytes, then blocks that each take up the scan
// where the one before stops (BlockCoder::jpeg_piece).
constexpr std::uint64_t kFeatureJpegPieces = 8;
// Every feature this reader knows.
constexpr std::uint64_t kKnownFeatures =
    kFeatureRecreatedDeflate | kFeatureJpegBlocks | kFeaturePngBlocks | kFeatureJpegPieces;

// One entry, from the list to the record: the list holds its size and name, the record the rest
// (the one-stream record leaves out its stream length and type, which only blocks need).
struct Entry {
  std::string name;
  std::int64_t size = 0;
  std::uint64_t hash = 0;  // XXH3-64 of the entry's original bytes
  std::uint32_t mode = 0;  // permission bits
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanoseconds = 0;
  std::uint64_t stream_length = 0;  // its type byte and payload in the entry stream
  int type = -1;                    // its type byte, where known without decoding
  std::uint32_t recreated = 0;      // deflate streams its payload holds inflated, re-created when read
  bool operator==(const Entry&) const = default;
};

struct DictionaryRecord {
  std::string name;  // file name, found next to the program as the inverse transform finds it
  std::uint64_t hash = 0;
  bool operator==(const DictionaryRecord&) const = default;
};

// A block of the entry stream, coded on its own; blocks follow each other from the data start on.
// What codes a block.
enum class BlockCoder : std::uint8_t { engine = 0, jpeg = 1, png = 2, jpeg_piece = 3 };
// The features a record or block head must name for a coder.
std::uint64_t features_of(BlockCoder coder);
// A coder byte as read: a known coder, or nothing where the features name none that has it.
std::optional<BlockCoder> coder_of(std::uint64_t byte, std::uint64_t features);

struct BlockRecord {
  std::uint64_t raw_length = 0;    // bytes of the entry stream it holds
  std::uint64_t coded_length = 0;  // bytes in the archive
  std::uint64_t hash = 0;          // XXH3-64 of its coded bytes
  BlockCoder coder = BlockCoder::engine;
  bool operator==(const BlockRecord&) const = default;
};

struct Trailer {
  // One stream: of every byte before the trailer (list, coded stream and padding). Blocks: of the bytes
  // before the data start (header and list), each block having a check value of its own.
  std::uint64_t archive_hash = 0;
  std::uint64_t training_hash = 0;
  std::vector<Entry> entries;  // names stay in the list
  std::vector<DictionaryRecord> dictionaries;
  // The block form only (its record is laid out otherwise, compactly, and says so in its magic).
  bool block_form = false;
  std::uint64_t block_size = 0;
  // What readers of the first block record lack (kFeature*): a record with any is "zvT3", which those
  // readers do not find, so that they refuse the archive instead of decoding it wrongly.
  std::uint64_t features = 0;
  std::vector<BlockRecord> blocks;
  bool operator==(const Trailer&) const = default;
};

// Footer: the whole trailer's length (4 bytes), its check value (8) and the magic (4).
constexpr std::size_t kFooterLength = 16;

std::string encode_trailer(const Trailer& trailer);

// The length of the trailer a footer ends, nothing when the bytes are no footer.
std::optional<std::uint32_t> trailer_length(const std::uint8_t* footer);

// Parses a whole trailer, footer included. Nothing when it is cut, fails its check value or does not
// use up its bytes exactly.
std::optional<Trailer> parse_trailer(const std::uint8_t* data, std::size_t size);

std::uint64_t fingerprint(const void* data, std::size_t size);

// XXH3-64 of a stream of bytes fed one at a time.
class ByteHasher {
 public:
  ByteHasher();
  ~ByteHasher();
  ByteHasher(const ByteHasher&) = delete;
  ByteHasher& operator=(const ByteHasher&) = delete;

  void add(int byte) {
    buffer_[fill_++] = static_cast<std::uint8_t>(byte);
    if (fill_ == sizeof buffer_) drain();
  }
  void add(const std::uint8_t* data, std::size_t size);
  std::uint64_t digest();

 private:
  void drain();
  struct State;
  std::unique_ptr<State> state_;
  std::uint8_t buffer_[4096];
  std::size_t fill_ = 0;
};

}  // namespace zarvo

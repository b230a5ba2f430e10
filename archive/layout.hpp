// The archive layout in one place: the header lines and their marks, the list's limits, the entry
// types, the padding after a coded stream and the default block sizes. Readers and writers of every
// form take these from here and nowhere else.
//
// plain      "zarvo -N" CRLF, the list, byte 26, the coded stream.
// one stream "zarvo -+N" CRLF, the list, byte 26, the coded stream, three bytes 255 (at levels 1-9) and
//            the integrity record, which a plain reader never reaches.
// blocks     "zarvo:B+N" CRLF (which plain readers refuse), the list, byte 26, the blocks back to back and
//            a record that indexes them.
// compact    "zarvo:C+N" CRLF (which every earlier reader refuses), the list coded (archive/compact.hpp),
//            then each block after a head that checks it and the entries that end in it, and an end:
//            read front to back, everything that vouches for an entry comes before or with its last
//            block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

enum class ArchiveForm { plain, one_stream, blocks, compact };

// The type byte that starts every entry in the entry stream: how its payload is to be decoded.
enum EntryType : int {
  plain = 0,
  executable = 2,
  binary_text = 3,
  text = 4,
  recreated = 5,
  jpeg = 6,
  png = 7
};
// Text entries hold the word transform's stream, with its length field, instead of the file's bytes.
inline bool is_text_type(int type) {
  return type == text || type == binary_text;
}
// A re-created entry's payload: segments, each a kind byte, then for kSegmentStored a varint length and
// the bytes as they are, for kSegmentDeflate the stream's parameters (deflate::kParamsBytes), a varint
// length and the stream's inflated bytes; kSegmentEnd ends the payload.
enum RecreatedSegment : int { kSegmentEnd = 0, kSegmentStored = 1, kSegmentDeflate = 2, kSegmentPng = 3 };
// A PNG entry (type png) holds stored bytes and one kSegmentPng: the IDAT chunks' zlib stream as the
// stream's parameters (deflate::kParamsBytes), the zlib header's two bytes, the image's width and height
// (varints), bit depth, colour type and interlace method (a byte each), the number of IDAT chunks and
// each one's data length (varints), the inflated bytes' varint length and the bytes, and what follows the
// deflate stream in the chunks' data (a varint length, at most kMostPngTail, and the bytes). The chunks'
// lengths, types and CRCs are written again from these. The entry fills a block of its own, coded by the
// PNG model alone (BlockCoder::png), which may be larger than the block size, up to kMostPngBlock.
constexpr std::int64_t kMostPngTail = 64;
constexpr std::int64_t kMostPngChunks = std::int64_t{1} << 20;
constexpr std::int64_t kMostPngBlock = std::int64_t{64} << 20;
// What a re-created entry's payload may hold: a stream inflates to at most kMostExpansion times its
// own size plus kExpansionAllowance, within kMostInflated bytes, and an entry's streams to at most
// kMostEntryInflated in all. Larger ones stay as they are.
constexpr std::int64_t kMostExpansion = 64;
constexpr std::int64_t kExpansionAllowance = 1 << 16;
constexpr std::int64_t kMostInflated = std::int64_t{256} << 20;
constexpr std::int64_t kMostEntryInflated = std::int64_t{1} << 30;
// The most a writer spends looking for one file's streams: bytes inflated and deflated in all tries.
constexpr std::int64_t kMostWork = std::int64_t{8} << 30;

// A JPEG entry's payload is the file as it is; it fills a block of its own, coded by the JPEG model
// alone (BlockCoder::jpeg), which may be larger than the block size, up to this. A photo of at least two
// block sizes (and of kLeastJpegPiece each) is cut into that many pieces instead, so that they code on
// several cores: a JPEG block of its first bytes, then pieces (BlockCoder::jpeg_piece), each from the
// start of an MCU row of the first scan, the last one ending the entry. Each piece's coded bytes begin
// with the state its parser takes up there.
constexpr std::int64_t kMostJpegBlock = std::int64_t{64} << 20;
constexpr std::int64_t kLeastJpegPiece = std::int64_t{64} << 10;

// The name -l shows for a type.
const char* entry_type_name(int type);

// Byte 26 ends the list, for text viewers, and separates it from the data.
constexpr int kListEnd = 26;
// The most characters a list line may hold (CRs dropped): the plain reader cuts longer lines.
constexpr std::size_t kLineLimit = 511;
// Files whose sizes reach 2^31 bytes in total cannot be listed in the one-stream forms.
constexpr std::int64_t kMaxTotal = 0x7FFFFFFF;

// The one-stream default form's header has this character between "zarvo -" and the level.
constexpr char kTrailerMark = '+';
// Bytes 255 between a coded stream's final byte and the record, at levels 1 to 9: a plain reader that
// reads past the coder's final byte sees what it would see at the end of the file.
constexpr int kPaddingLength = 3;

constexpr std::string_view kPlainHeaderStart = "zarvo -";
constexpr std::string_view kBlockHeaderStart = "zarvo:B+";
constexpr std::string_view kCompactHeaderStart = "zarvo:C+";

// A list of this many entries or more takes the compact layout in the block form, even when the data
// fits in one block: its text list and record would cost some 100 bytes an entry.
constexpr std::size_t kCompactEntries = 32;
// The compact layout's coded pieces (the list, each block's head): at most so many coded bytes, and
// the list at most so many bytes before coding, checked before anything is allocated for them.
constexpr std::uint64_t kMostPieceCoded = std::uint64_t{1} << 28;
constexpr std::uint64_t kMostPieceRaw = std::uint64_t{1} << 30;

// The header line of form, CRLF included; option is the level option's character as given.
std::string header_line(ArchiveForm form, char option);

struct Header {
  ArchiveForm form = ArchiveForm::plain;
  int level = 4;
};
// The form and level a header line (CRs dropped) names; nothing when it is not a zarvo header. A plain
// reader's rule: a last character that is not a digit gives level 4.
std::optional<Header> parse_header(const std::string& line);
// The level a plain reader takes from a header line, or nothing when it does not start "zarvo -".
std::optional<int> header_level(const std::string& line);

// The block sizes -b takes; a record that claims another was not made by a writer.
constexpr std::int64_t kMinBlockSize = 4096;
constexpr std::int64_t kMaxBlockSize = std::int64_t{1} << 30;

// The most a text entry's stream holds beyond twice its text: the length field, the header with its two
// dictionary names, and the type byte.
constexpr std::uint64_t kTextStreamAllowance = 528;

// Bytes of the entry stream in a block, by level. A block costs about 8-12 KB of extra archive at
// level 4 (its engine starts from the warm state instead of from what came before), so a block must
// be large enough for that to matter little and small enough to give every core work.
std::int64_t default_block_size(int level);

}  // namespace zarvo

// Block archives crafted with consistent check values: what the record claims must not make a run take
// more memory, disk or time than the entries it really holds. Level 0 stores the entry stream as it is,
// so each case is written byte by byte. With ZARVO_CRAFTED_SEEDS=DIR set, every case is also written
// into DIR, which is how fuzz/corpus/archive_reader/crafted_* were made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "archive/compact.hpp"
#include "archive/layout.hpp"
#include "archive/record.hpp"
#include "coding/png_coder.hpp"
#include "deflate/recreate.hpp"
#include "deflate/zlib_deflate.hpp"
#include "tests/cli_support.hpp"
#include "tests/jpeg_fixtures.hpp"
#include "tests/png_fixtures.hpp"
#include "tests/sanitizer.hpp"

namespace zarvo::testing {
namespace {

struct CraftedEntry {
  std::string name;
  std::int64_t listed;
  std::string stream;    // its type byte and payload in the entry stream
  std::string original;  // what its check value is of
};

// A level 0 block archive of the entries, their streams cut into blocks of the given raw lengths.
// At a level above 0 each block is coded into nothing, which only a reader's refusal makes sense of.
// Features: those re-created entries need, unless given.
// The training text's fingerprint as the program records it: above level 0 a reader checks it.
std::uint64_t training_hash() {
  static const std::uint64_t hash = [] {
    Sandbox s;
    s.write("a", "a");
    EXPECT_EQ(s.run({"-1", "-b", "4K", "arc", "a"}).status, 0);
    const std::string arc = s.read("arc");
    const auto* end = reinterpret_cast<const std::uint8_t*>(arc.data()) + arc.size();
    const std::uint32_t n = trailer_length(end - kFooterLength).value_or(0);
    const std::optional<Trailer> t = parse_trailer(end - n, n);
    return t ? t->training_hash : 0;
  }();
  return hash;
}

// coder: what codes every block, or coders each one's; a PNG block is coded by the PNG model above level
// 0, a JPEG block or piece holds its raw bytes there (which no reader decodes).
std::string block_archive(const std::vector<CraftedEntry>& entries, const std::vector<std::size_t>& cuts,
                          std::uint64_t block_size = 4096, int level = 0,
                          std::optional<std::uint64_t> features = std::nullopt,
                          BlockCoder coder = BlockCoder::engine, const std::vector<BlockCoder>& coders = {}) {
  std::string head = "zarvo:B+" + std::to_string(level) + "\r\n";
  std::string stream;
  Trailer t;
  t.block_form = true;
  t.block_size = block_size;
  for (const CraftedEntry& e : entries) {
    head += std::to_string(e.listed) + "\t" + e.name + "\r\n";
    stream += e.stream;
    Entry& r = t.entries.emplace_back();
    r.size = e.listed;
    r.hash = fingerprint(e.original.data(), e.original.size());
    r.mode = 0644;
    r.stream_length = e.stream.size();
    r.type = static_cast<std::uint8_t>(e.stream.empty() ? 0 : e.stream[0]);
    if (r.type == recreated) {
      t.features |= kFeatureRecreatedDeflate;
      r.recreated = 1;
    }
    if (r.type == png) {
      t.features |= kFeaturePngBlocks;
      r.recreated = 1;
    }
  }
  if (features) t.features = *features;
  if (level > 0) t.training_hash = training_hash();
  head += '\x1a';
  t.archive_hash = fingerprint(head.data(), head.size());
  std::size_t at = 0;
  std::string data;
  for (const std::size_t n : cuts) {
    if (!coders.empty()) coder = coders[t.blocks.size()];
    const bool jpeg_coded = coder == BlockCoder::jpeg || coder == BlockCoder::jpeg_piece;
    std::string block = level == 0 || jpeg_coded ? stream.substr(at, n) : "";
    if (level > 0 && coder == BlockCoder::png)
      encode_png_block(reinterpret_cast<const std::uint8_t*>(stream.data()) + at + 1, n - 1, block);
    t.blocks.push_back({n, block.size(), fingerprint(block.data(), block.size()), coder});
    data += block;
    at += n;
  }
  return head + data + encode_trailer(t);
}

// The same entries in a compact archive, in parts: the header line with the head, then each block's head
// and its bytes (as they are, at any level), then the end; block_features are added to each block's head
// and those its coder (coders[b], or the engine's) needs.
std::vector<std::string> compact_parts(const std::vector<CraftedEntry>& entries,
                                       const std::vector<std::size_t>& cuts, std::uint64_t block_size = 4096,
                                       std::uint64_t block_features = 0, int level = 0,
                                       const std::vector<BlockCoder>& coders = {}) {
  const std::string line = "zarvo:C+" + std::to_string(level) + "\r\n";
  std::uint64_t chain = chain_start(line);
  CompactHead head;
  head.block_size = block_size;
  if (level > 0) head.training_hash = training_hash();
  std::string stream;
  std::vector<std::size_t> ends;
  for (const CraftedEntry& e : entries) {
    Entry& r = head.entries.emplace_back();
    r.name = e.name;
    r.size = e.listed;
    r.mode = 0644;
    stream += e.stream;
    ends.push_back(stream.size());
    if (!e.stream.empty() && e.stream[0] == jpeg) head.largest_jpeg = std::max(head.largest_jpeg, e.listed);
  }
  std::vector<std::string> parts = {line + frame_piece(encode_head(head), chain)};
  std::size_t at = 0, ended = 0;
  for (const std::size_t n : cuts) {
    const std::string block = stream.substr(at, n);
    at += n;
    BlockHead h;
    const BlockCoder coder = coders.empty() ? BlockCoder::engine : coders[parts.size() / 2];
    h.features = block_features | features_of(coder);
    h.block = {n, block.size(), fingerprint(block.data(), block.size()), coder};
    for (; ended < entries.size() && ends[ended] <= at; ++ended) {
      const CraftedEntry& e = entries[ended];
      Entry& r = h.ended.emplace_back(head.entries[ended]);
      r.hash = fingerprint(e.original.data(), e.original.size());
      r.stream_length = e.stream.size();
      r.type = static_cast<std::uint8_t>(e.stream.empty() ? 0 : e.stream[0]);
      if (r.type == recreated) {
        h.features |= kFeatureRecreatedDeflate;
        r.recreated = 1;
      }
    }
    parts.push_back(frame_piece(encode_block_head(h), chain));
    parts.push_back(block);
  }
  parts.push_back(frame_piece({}, chain));
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& p : parts) all += p;
  return all;
}

CraftedEntry plain_entry(const std::string& name, const std::string& bytes) {
  return {name, static_cast<std::int64_t>(bytes.size()), std::string(1, '\0') + bytes, bytes};
}

std::string seed_name(const std::string& what) {
  std::string name = "crafted_";
  for (const char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

TEST(CraftedArchive, ClaimsAreBoundedByWhatTheArchiveHolds) {
  const std::string ok = pseudo_random_bytes(100, 1);
  struct Case {
    std::string what;
    std::string archive;
    std::string err;                               // of the extraction
    std::map<std::string, std::string> extracted;  // besides, all else is refused
    std::string list_err;                          // of -l, which fails with it
  };
  // Two blocks, the second of them b.bin's alone, with a byte changed in it after its check value.
  const std::string large = pseudo_random_bytes(4000, 3);
  std::string flipped = block_archive({plain_entry("ok.bin", large), plain_entry("b.bin", ok)}, {4001, 101});
  flipped[flipped.find('\x1a') + 1 + 4001 + 50] ^= 0x20;
  // A text's stream as the writer makes it, from a one-stream level 0 archive: its bytes between the
  // list and the record.
  const std::string words = "the words of a text, and the words again\n";
  std::string text_stream;
  {
    Sandbox s;
    s.write("t.txt", words);
    EXPECT_EQ(s.run({"-0", "--solid", "arc", "t.txt"}).status, 0);
    const std::string one = s.read("arc");
    const auto* end = reinterpret_cast<const std::uint8_t*>(one.data()) + one.size();
    const std::size_t start = one.find('\x1a') + 1;
    text_stream = one.substr(start, one.size() - trailer_length(end - kFooterLength).value_or(0) - start);
    EXPECT_EQ(text_stream[0], '\x04');
  }
  // A re-created entry as a writer makes one: bytes stored as they are, then a zlib stream's
  // parameters and inflated bytes, then the end.
  const std::string hello = "hello, hello, hello\n";
  const std::vector<std::uint8_t> deflated = deflate::zlib_deflate(
      std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()), deflate::ZlibParams{});
  const std::string original = "head" + std::string(deflated.begin(), deflated.end());
  const auto params = deflate::serialize(deflate::DeflateParams{});
  const std::string recreated_stream = std::string("\x05\x01\x04head\x02", 8) +
                                       std::string(params.begin(), params.end()) +
                                       static_cast<char>(hello.size()) + hello + std::string(1, '\0');
  const CraftedEntry remade{"r.gz", static_cast<std::int64_t>(original.size()), recreated_stream, original};
  std::string huge_claim = recreated_stream.substr(0, 11) + "\xff\xff\xff\xff\x0f";
  // A PNG entry as a writer makes one: the signature and header stored, the IDAT stream's parameters,
  // zlib header, image, chunk length and scan lines, the Adler-32 after the stream, then IEND stored.
  const PngShape shape{.width = 8, .height = 6};
  const std::string lines = png_scan_lines(shape);
  const std::vector<std::uint8_t> idat_deflated =
      deflate::zlib_deflate(std::span(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()),
                            deflate::ZlibParams{.level = 9, .filtered = true});
  const auto adler = static_cast<std::uint32_t>(
      adler32(1, reinterpret_cast<const Bytef*>(lines.data()), static_cast<uInt>(lines.size())));
  std::string adler_bytes;
  for (int shift = 24; shift >= 0; shift -= 8) adler_bytes += static_cast<char>((adler >> shift) & 255);
  const std::string idat = "\x78\xda" + std::string(idat_deflated.begin(), idat_deflated.end()) + adler_bytes;
  std::string png_file = "\x89PNG\r\n\x1a\n";
  put_png_chunk(png_file, "IHDR", std::string("\0\0\0\x08\0\0\0\x06\x08\x02\0\0\0", 13));
  const std::string head = png_file;
  put_png_chunk(png_file, "IDAT", idat);
  std::string iend;
  put_png_chunk(iend, "IEND", "");
  png_file += iend;
  const auto png_params = deflate::serialize(deflate::DeflateParams{.level = 9, .filtered = true});
  const auto varint = [](std::size_t v) {
    std::string out;
    for (; v >= 128; v >>= 7) out += static_cast<char>((v & 127) | 128);
    return out + static_cast<char>(v);
  };
  const std::string png_segment = "\x03" + std::string(png_params.begin(), png_params.end()) +
                                  std::string("\x78\xda\x08\x06\x08\x02\0\x01", 8) + varint(idat.size());
  const std::string png_stream = "\x07\x01" + varint(head.size()) + head + png_segment +
                                 varint(lines.size()) + lines + "\x04" + adler_bytes + "\x01\x0c" + iend +
                                 std::string(1, '\0');
  const CraftedEntry png_entry{"p.png", static_cast<std::int64_t>(png_file.size()), png_stream, png_file};
  const std::string png_huge = "\x07\x01" + varint(head.size()) + head + png_segment + "\xff\xff\xff\xff\x0f";
  const std::string photo = jpeg_fixture("baseline_420.jpg"), big = pseudo_random_bytes(5000, 12);
  const CraftedEntry jpeg_entry{"p.jpg", static_cast<std::int64_t>(photo.size()), "\x06" + photo, photo};
  const std::vector<std::size_t> jpeg_cuts = {700, photo.size() + 1 - 700};
  const std::vector<BlockCoder> jpeg_then_piece = {BlockCoder::jpeg, BlockCoder::jpeg_piece};
  const std::uint64_t both_jpeg = kFeatureJpegBlocks | kFeatureJpegPieces;
  const std::vector<Case> cases = {
      {"a re-created entry",
       block_archive({remade}, {recreated_stream.size()}),
       "",
       {{"r.gz", original}},
       ""},
      {"a re-created stream that claims 4 GB inflated",
       block_archive({plain_entry("ok.bin", ok), {"r.gz", 100, huge_claim, ""}}, {101 + huge_claim.size()}),
       "r.gz: damaged, not extracted\n",
       {{"ok.bin", ok}},
       ""},
      {"a PNG entry in a PNG block",
       block_archive({png_entry}, {png_stream.size()}, 4096, 1, std::nullopt, BlockCoder::png),
       "",
       {{"p.png", png_file}},
       ""},
      {"a PNG block in a record that names no such feature",
       block_archive({png_entry}, {png_stream.size()}, 4096, 1, kFeatureJpegBlocks, BlockCoder::png),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a PNG block at level 0",
       block_archive({png_entry}, {png_stream.size()}, 4096, 0, std::nullopt, BlockCoder::png),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a PNG entry in a block of the engine",
       block_archive({png_entry}, {png_stream.size()}, 4096, 0),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a PNG entry whose IDAT stream claims 4 GB inflated",
       block_archive({{"p.png", 100, png_huge, ""}}, {png_huge.size()}, 4096, 1, std::nullopt,
                     BlockCoder::png),
       "p.png: damaged, not extracted\n",
       {},
       ""},
      // A JPEG entry as a JPEG block of its first bytes and a piece: what the index lets through is left
      // to the decoder (these blocks hold raw bytes), what it refuses is the whole archive's damage.
      {"a JPEG block and a piece that do not decode",
       block_archive({jpeg_entry}, jpeg_cuts, 4096, 1, both_jpeg, BlockCoder::engine, jpeg_then_piece),
       "p.jpg: damaged, not extracted\n",
       {},
       ""},
      {"a JPEG piece in a record that names no such feature",
       block_archive({jpeg_entry}, jpeg_cuts, 4096, 1, kFeatureJpegBlocks, BlockCoder::engine,
                     jpeg_then_piece),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a JPEG entry that starts in a piece",
       block_archive({jpeg_entry}, jpeg_cuts, 4096, 1, both_jpeg, BlockCoder::engine,
                     {BlockCoder::jpeg_piece, BlockCoder::jpeg_piece}),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a JPEG piece at level 0",
       block_archive({jpeg_entry}, jpeg_cuts, 4096, 0, both_jpeg, BlockCoder::engine, jpeg_then_piece),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a JPEG piece inside an entry of the engine",
       block_archive({plain_entry("big.bin", big)}, {4096, big.size() + 1 - 4096}, 4096, 1, both_jpeg,
                     BlockCoder::engine, {BlockCoder::engine, BlockCoder::jpeg_piece}),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a JPEG entry's last piece that holds another entry",
       block_archive({jpeg_entry, plain_entry("ok.bin", ok)}, {jpeg_cuts[0], jpeg_cuts[1] + 101}, 4096, 1,
                     both_jpeg, BlockCoder::engine, jpeg_then_piece),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a re-created entry in a record that names no such feature",
       block_archive({remade}, {recreated_stream.size()}, 4096, 0, 0),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a record that needs a feature this reader lacks",
       block_archive({remade}, {recreated_stream.size()}, 4096, 0, kKnownFeatures + 1),
       "arc: made by a newer zarvo, with entries of a kind this one lacks\n",
       {},
       "arc: made by a newer zarvo, with entries of a kind this one lacks\n"},
      {"a text stream whose length field claims 4 GB",
       block_archive(
           {plain_entry("ok.bin", ok), {"t.txt", std::int64_t{1} << 40, "\x04\xff\xff\xff\xff", ""}}, {106}),
       "t.txt: damaged, not extracted\n",
       {{"ok.bin", ok}},
       ""},
      {"bytes left over in an entry's stream",
       block_archive({{"t.txt", static_cast<std::int64_t>(words.size()), text_stream + "extra", words}},
                     {text_stream.size() + 5}),
       "t.txt: damaged, not extracted\n",
       {},
       ""},
      {"a damaged block",
       flipped,
       "b.bin: in a damaged block, not extracted\n",
       {{"ok.bin", large}},
       "arc: damaged archive: block 1 fails its check value\n"},
      {"a stored file whose stream is longer than its listed size",
       block_archive({{"ok.bin", 100, std::string(1, '\0') + ok + "extra", ok}}, {106}),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a block size past what -b takes",
       block_archive({plain_entry("ok.bin", ok)}, {101}, std::uint64_t{1} << 31),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a block larger than the block size",
       block_archive({plain_entry("big.bin", pseudo_random_bytes(5000, 2))}, {5001}),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a short block that is not the last",
       block_archive({plain_entry("ok.bin", ok), plain_entry("e", "")}, {101, 1}),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a block cut inside an entry that fits",
       block_archive({plain_entry("ok.bin", ok)}, {50, 51}),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
      {"a level 1 block coded into nothing",
       block_archive({plain_entry("a", ""), plain_entry("b", "")}, {1, 1}, 4096, 1),
       "arc: damaged archive\n",
       {},
       "arc: damaged archive\n"},
  };
  const char* seeds = std::getenv("ZARVO_CRAFTED_SEEDS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (seeds != nullptr) write_file(fs::path(seeds) / seed_name(c.what), c.archive);
    Sandbox s;
    s.write("arc", c.archive);
    RunOptions bounded;
    bounded.file_size(64 << 20);
#if !defined(ZARVO_ADDRESS_SANITIZER) && !defined(ZARVO_THREAD_SANITIZER)
    bounded.address_space(std::uint64_t{1} << 30);
#endif
    RunResult r = s.run({"arc"}, bounded);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.err);
    std::set<std::string> left = {"arc", "to_train_models.dic"};
    for (const auto& [name, bytes] : c.extracted) {
      left.insert(name);
      EXPECT_TRUE(s.read(name) == bytes) << name;
    }
    EXPECT_EQ(names_in(s.root()), left);
    r = s.run({"-t", "arc"}, bounded);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << r.err;
    r = s.run({"-l", "arc"}, bounded);
    EXPECT_EQ(r.status, c.list_err.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.list_err);
  }
}

// The compact layout's claims, read from a file and as they come from standard input. From a file the
// whole layout is checked first; read as it comes, the entries before the damage that passed their
// checks are extracted, and nothing that did not.
TEST(CraftedArchive, CompactClaimsAreCheckedFromAFileAndAsTheyCome) {
  const std::string ok = pseudo_random_bytes(100, 1), large = pseudo_random_bytes(4000, 3);
  const std::vector<CraftedEntry> two = {plain_entry("ok.bin", large), plain_entry("b.bin", ok)};
  const std::vector<std::string> parts = compact_parts(two, {4001, 101});
  // The second block's bytes changed after its check value.
  std::vector<std::string> flipped = parts;
  flipped[4][50] ^= 0x20;
  std::vector<std::string> swapped = parts;
  std::swap(swapped[1], swapped[3]);
  std::swap(swapped[2], swapped[4]);
  // A head piece that claims a list of 2^30 bytes from ten coded ones, under a valid check value.
  std::string huge = "zarvo:C+0\r\n";
  {
    std::uint64_t chain = chain_start(huge);
    std::string piece;
    for (std::uint64_t chained = chain, i = 0; i < 8; ++i)
      piece.push_back(static_cast<char>(chained >> (8 * i)));
    piece += std::string("\x80\x80\x80\x80\x04\x0a", 6) + std::string(10, 'x');
    const std::uint64_t check = fingerprint(piece.data(), piece.size());
    huge += piece.substr(8);
    for (int i = 0; i < 8; ++i) huge.push_back(static_cast<char>(check >> (8 * i)));
  }
  // A block whose head claims more coded bytes than the archive holds.
  const std::vector<std::string> past_end = compact_parts({plain_entry("ok.bin", ok)}, {101});
  std::string long_claim = past_end[0];
  {
    // The head's own check value ends the first part.
    std::uint64_t chain = 0;
    for (int i = 0; i < 8; ++i)
      chain |= std::uint64_t{static_cast<std::uint8_t>(past_end[0][past_end[0].size() - 8 + i])} << (8 * i);
    BlockHead h;
    h.block = {101, 1 << 20, 0};
    Entry& e = h.ended.emplace_back();
    e.size = 100;
    e.stream_length = 101;
    e.type = 0;
    long_claim += frame_piece(encode_block_head(h), chain) + past_end[2];
  }
  struct Case {
    std::string what;
    std::string archive;
    std::string err;  // of the extraction from the file, where the archive is "arc"
    std::map<std::string, std::string> extracted;
    // Read as it comes, the archive is "standard input".
    std::string pipe_err;
    std::map<std::string, std::string> pipe_extracted;
  };
  const std::string photo = jpeg_fixture("baseline_420.jpg"), big = pseudo_random_bytes(5000, 12);
  const CraftedEntry jpeg_entry{"p.jpg", static_cast<std::int64_t>(photo.size()), "\x06" + photo, photo};
  const std::vector<std::size_t> jpeg_cuts = {700, photo.size() + 1 - 700};
  const std::vector<BlockCoder> jpeg_then_piece = {BlockCoder::jpeg, BlockCoder::jpeg_piece};
  const std::vector<Case> cases = {
      {"a compact archive",
       joined(parts),
       "",
       {{"ok.bin", large}, {"b.bin", ok}},
       "",
       {{"ok.bin", large}, {"b.bin", ok}}},
      {"a compact block damaged",
       joined(flipped),
       "b.bin: in a damaged block, not extracted\n",
       {{"ok.bin", large}},
       "b.bin: in a damaged block, not extracted\n",
       {{"ok.bin", large}}},
      {"compact blocks in another order",
       joined(swapped),
       "arc: damaged archive\n",
       {},
       "standard input: damaged archive\n",
       {}},
      {"a compact head that claims 1 GB from 10 bytes",
       huge,
       "arc: damaged archive\n",
       {},
       "standard input: damaged archive\n",
       {}},
      {"a compact block that claims more bytes than follow",
       long_claim,
       "arc: damaged archive\n",
       {},
       "standard input: damaged archive\n",
       {}},
      {"a compact archive cut before its end",
       joined(parts).substr(0, joined(parts).size() - 5),
       "arc: damaged archive\n",
       {},
       "standard input: damaged archive\n",
       {{"ok.bin", large}, {"b.bin", ok}}},
      {"bytes after a compact archive's end",
       joined(parts) + "x",
       "arc: damaged archive\n",
       {},
       "standard input: damaged archive\n",
       {{"ok.bin", large}, {"b.bin", ok}}},
      {"a short compact block that is not the last",
       joined(compact_parts({plain_entry("ok.bin", ok), plain_entry("e", "")}, {101, 1})),
       "arc: damaged archive\n",
       {},
       "standard input: damaged archive\n",
       {{"ok.bin", ok}}},
      {"a compact block that needs a feature this reader lacks",
       joined(compact_parts({plain_entry("ok.bin", ok)}, {101}, 4096, kKnownFeatures + 1)),
       "arc: made by a newer zarvo, with entries of a kind this one lacks\n",
       {},
       "standard input: made by a newer zarvo, with entries of a kind this one lacks\n",
       {}},
      {"a compact JPEG block and a piece that do not decode",
       joined(compact_parts({jpeg_entry}, jpeg_cuts, 4096, 0, 1, jpeg_then_piece)),
       "p.jpg: damaged, not extracted\n",
       {},
       "p.jpg: damaged, not extracted\n",
       {}},
      {"a compact JPEG piece after a block of the engine",
       joined(compact_parts({plain_entry("big.bin", big)}, {4096, big.size() + 1 - 4096}, 4096, 0, 1,
                            {BlockCoder::engine, BlockCoder::jpeg_piece})),
       "arc: damaged archive\n",
       {},
       // As it comes, the entry has begun (in a block that does not decode) when its next block is refused.
       "big.bin: damaged, not extracted\nstandard input: damaged archive\n",
       {}},
      {"a compact JPEG block whose entry goes on in a block of the engine",
       joined(compact_parts({jpeg_entry}, jpeg_cuts, 4096, 0, 1, {BlockCoder::jpeg, BlockCoder::engine})),
       "arc: damaged archive\n",
       {},
       "p.jpg: damaged, not extracted\nstandard input: damaged archive\n",
       {}},
      {"a compact JPEG entry's last piece that holds another entry",
       joined(compact_parts({jpeg_entry, plain_entry("ok.bin", ok)}, {jpeg_cuts[0], jpeg_cuts[1] + 101}, 4096,
                            0, 1, jpeg_then_piece)),
       "arc: damaged archive\n",
       {},
       "p.jpg: damaged, not extracted\nstandard input: damaged archive\n",
       {}},
      {"compact blocks that stop inside an entry",
       joined(compact_parts({plain_entry("ok.bin", ok)}, {50})),
       "arc: damaged archive\n",
       {},
       "standard input: damaged archive\n",
       {}},
  };
  const char* seeds = std::getenv("ZARVO_CRAFTED_SEEDS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (seeds != nullptr) write_file(fs::path(seeds) / seed_name(c.what), c.archive);
    RunOptions bounded;
    bounded.file_size(64 << 20);
#if !defined(ZARVO_ADDRESS_SANITIZER) && !defined(ZARVO_THREAD_SANITIZER)
    bounded.address_space(std::uint64_t{1} << 30);
#endif
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(pipe ? "as it comes" : "from the file");
      Sandbox s;
      fs::create_directory(s / "out");
      std::set<std::string> left = {"to_train_models.dic"};
      RunOptions options = bounded;
      if (pipe) {
        options.with_input(c.archive);
      } else {
        s.write("arc", c.archive);
        left.insert("arc");
      }
      const RunResult r = s.run({"-C", "out", pipe ? "-" : "arc"}, options);
      const std::string& err = pipe ? c.pipe_err : c.err;
      EXPECT_EQ(r.status, err.empty() ? 0 : 1);
      EXPECT_EQ(r.err, err);
      const auto& extracted = pipe ? c.pipe_extracted : c.extracted;
      std::set<std::string> written;
      for (const auto& [name, bytes] : extracted) {
        written.insert(name);
        EXPECT_TRUE(s.read("out/" + name) == bytes) << name;
      }
      std::set<std::string> here = names_in(s.root());
      here.erase("out");
      EXPECT_EQ(here, left);
      EXPECT_EQ(names_in(s / "out"), written);
    }
  }
}

}  // namespace
}  // namespace zarvo::testing

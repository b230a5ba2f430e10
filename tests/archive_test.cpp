/*
 * Checks the archive code's building blocks inside one process, without starting the program. The
 * first tests are tables that pair an input with its exact result: line reading, name escaping,
 * list lines, sort keys, member names and messages. The later ones are round trips through memory,
 * where an archive, a compact head or a chain of pieces is written, read back and compared. In
 * those the order of calls matters, because writer, reader and chain each carry state from one
 * step to the next. Several tests also feed in cut, extended or reordered bytes and expect a
 * refusal.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "app/entry_outcome.hpp"
#include "app/file_access.hpp"
#include "archive/archive_reader.hpp"
#include "archive/archive_writer.hpp"
#include "archive/compact.hpp"
#include "archive/list.hpp"
#include "base/errors.hpp"
#include "base/shown_name.hpp"
#include "coding/metadata_coder.hpp"

namespace zarvo {
namespace {

// Calls read_line a fixed number of times instead of stopping at the first failure, so a case can
// show what comes after one. A failed call is recorded as nullopt, which keeps it apart from an
// empty line.
std::vector<std::optional<std::string>> read_lines(const std::string& input, int calls) {
  std::FILE* f = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), f);
  // A stream that was just written must be repositioned before it is read. The rewind does that
  // and also puts the first read at byte 0.
  std::rewind(f);
  std::vector<std::optional<std::string>> lines;
  std::string line;
  for (int i = 0; i < calls; ++i) {
    if (read_line(f, line)) {
      lines.emplace_back(line);
    } else {
      lines.emplace_back(std::nullopt);
    }
  }
  std::fclose(f);
  return lines;
}

// A failure need not be the end of the input: byte 26 makes one call fail, and the next call still
// reads "b". A CR is dropped even in the middle of a line, so "x\ry\n" gives "xy". The literal
// with \x1a is split because the b after it would otherwise count as a hex digit.
TEST(ReadLine, StopsAtLineEndsAndDropsUnfinishedLines) {
  using Lines = std::vector<std::optional<std::string>>;
  const std::string a511(511, 'a');
  const struct {
    std::string input;
    Lines expected;
  } cases[] = {
      {"abc\r\nde\n\n", {"abc", "de", "", std::nullopt}},
      {"x\ry\n", {"xy", std::nullopt, std::nullopt}},
      {"unfinished", {std::nullopt, std::nullopt}},
      {"a\x1a"
       "b\n",
       {std::nullopt, "b", std::nullopt}},
      {a511 + "\n", {a511, std::nullopt}},
      // The 512th character is lost; the rest is the next line.
      {a511 + "Lrest\n", {a511, "rest", std::nullopt}},
      // So a 511-character list line loses its CR, and its LF reads as an empty line.
      {a511 + "\r\n", {a511, "", std::nullopt}},
  };
  // The length of the expected list is also the number of calls, so a closing nullopt in a case
  // proves that nothing more could be read.
  for (const auto& c : cases) EXPECT_EQ(read_lines(c.input, static_cast<int>(c.expected.size())), c.expected);
}

TEST(ShownName, EscapesWhatATerminalActsOn) {
  // Bytes without a short escape become a backslash and three octal digits: ESC is 033, 0x7f is
  // 177, and the pair c2 9b is 302 233. The NUL case passes its length, since a plain literal
  // would end before that byte.
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 as it is
      {"\x1b[31m", "\\033[31m"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0", 4), "nul\\000"},
      {"del\x7f", "del\\177"},
      {"csi\xc2\x9b", "csi\\302\\233"},  // a C1 control, in UTF-8
      {"latin\xe9", "latin\\351"},       // not UTF-8
      {"cut\xe2\x82", "cut\\342\\202"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(shown(name), expected) << expected;
}

TEST(ArchiveList, HeaderLevel) {
  // After "zarvo -" a character that is no digit, or nothing at all, gives level 4. Without that
  // exact, case-sensitive start there is no level, which differs from level 0.
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"zarvo -7", 7},           {"zarvo -0", 0},
      {"zarvo -x", 4},           {"zarvo -", 4},
      {"zarvo -12", 2},          {"Zarvo -4", std::nullopt},
      {"zarvo 4", std::nullopt}, {"", std::nullopt},
      {"zarvo", std::nullopt}};
  for (const auto& [line, level] : cases) EXPECT_EQ(header_level(line), level) << line;
}

// The size is read as a leading number: blanks and a sign are accepted, and reading stops at the
// first other character, so "12abc" gives 12 and no digits give 0. The name is everything after
// the first tab, further tabs included. 4294967301 is 2^32 + 5 and would come back as 5 from a
// 32-bit size.
TEST(ArchiveList, ParseListLine) {
  const struct {
    std::string line;
    std::int64_t size;
    std::string name;
  } cases[] = {
      {"3000\tbin.dat", 3000, "bin.dat"},
      {"12abc\tname", 12, "name"},
      {"no tab", 0, ""},
      {"  -1\tError: over 2 GB", -1, "Error: over 2 GB"},
      {"+5\ta\tb", 5, "a\tb"},
      {"\tx", 0, "x"},
      {"4294967301\thuge", 4294967301, "huge"},
  };
  for (const auto& c : cases) {
    const ListEntry e = parse_list_line(c.line);
    EXPECT_EQ(e.size, c.size) << c.line;
    EXPECT_EQ(e.name, c.name) << c.line;
  }
}

TEST(ArchiveList, OrderKeyPutsTextThenExecutablesThenUnopened) {
  // After the first text file the secondary index is -1: later executables sort after earlier ones.
  const int text_key = order_key(4, 0, -1);
  const int early_exe = order_key(2, 0, 0), late_exe = order_key(2, 0, -1);
  // The type 4 takes 4 * 262144 = 1048576 off the base and the index -1 adds 2048, which makes
  // 1072659260. Smaller keys come first in the order.
  EXPECT_EQ(text_key, 1073705788 - 4 * 262144 + 2048);
  EXPECT_LT(text_key, early_exe);
  EXPECT_EQ(late_exe - early_exe, 2048);
  EXPECT_LT(late_exe, order_key(0, 0, 0));
}

// Slashes and ".." steps are removed only at the front; a ".." after a real component is refused,
// as "a/../b" could mean another file than it seems to. In "..//x" a slash is left once "../" is
// gone, so both flags are set. A name with no last component, such as "/" or "a/", is refused, and
// so is one with a NUL inside.
TEST(FileAccess, MemberNamesAreMadeRelative) {
  const struct {
    std::string stored;
    std::optional<std::string> name;  // nothing: refused
    bool slash, parent;
  } cases[] = {
      {"/etc/passwd", "etc/passwd", true, false},
      {"//x", "x", true, false},
      {"../x", "x", false, true},
      {"../../a/b", "a/b", false, true},
      {"/../x", "x", true, true},
      {"..//x", "x", true, true},
      {"a", "a", false, false},
      {"./a", "./a", false, false},
      {"..a", "..a", false, false},
      {"a..", "a..", false, false},
      {"a/.../b", "a/.../b", false, false},
      {"a/../b", std::nullopt, false, false},
      {"a//../b", std::nullopt, false, false},
      {"a/..", std::nullopt, false, false},
      {"../a/../b", std::nullopt, false, false},
      {"..", std::nullopt, false, false},
      {"/", std::nullopt, false, false},
      {"", std::nullopt, false, false},
      {"a/", std::nullopt, false, false},
      {std::string("a\0b", 3), std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    std::string problem;
    const std::optional<MemberName> m = member_name(c.stored, problem);
    // This has to be an ASSERT: if only one side held a name, the code below would read an empty
    // optional.
    ASSERT_EQ(m.has_value(), c.name.has_value()) << c.stored;
    if (!m) {
      // The 2 counts the ": " after the escaped name. The reason that follows it is left open
      // here.
      EXPECT_EQ(problem.substr(0, shown(c.stored).size() + 2), shown(c.stored) + ": ") << c.stored;
      continue;
    }
    EXPECT_EQ(m->name, *c.name);
    EXPECT_EQ(m->removed_slash, c.slash) << c.stored;
    EXPECT_EQ(m->removed_parent, c.parent) << c.stored;
  }
}

TEST(FileAccess, CloseOutputReportsAFailedFlush) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  // Four bytes stay in the stdio buffer, so this call does not meet the full device. The error
  // appears only when the buffer is flushed on closing.
  std::fputs("data", full);
  try {
    close_output(full, "out");
    FAIL() << "a write to a full device was not reported";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "out: No space left on device");
  }
}

}  // namespace
TEST(EntryOutcome, OneWordingPerOutcomeAndJob) {
  struct Case {
    EntryJob job;
    Outcome outcome;
    const char* text;
  };
  const Case cases[] = {
      {EntryJob::extract, Outcome::damaged, "f: damaged, not extracted"},
      {EntryJob::compare, Outcome::damaged, "f: damaged in the archive"},
      {EntryJob::test, Outcome::damaged, "f: damaged"},
      {EntryJob::extract, Outcome::in_damaged_block, "f: in a damaged block, not extracted"},
      {EntryJob::compare, Outcome::in_damaged_block, "f: in a damaged block, not compared"},
      {EntryJob::test, Outcome::in_damaged_block, "f: in a damaged block, not tested"},
      {EntryJob::extract, Outcome::local_error, "f: No space left on device, not extracted"},
      {EntryJob::compare, Outcome::local_error, "f: No space left on device, not compared"},
      {EntryJob::test, Outcome::local_error, "f: No space left on device, not tested"},
  };
  // ENOSPC is passed in every case, yet its text may appear only for local_error. The damage
  // messages must ignore the error number.
  for (const Case& c : cases) EXPECT_EQ(outcome_message(c.job, c.outcome, "f", ENOSPC), c.text);
}

// The format stands apart from files: what the writer puts into memory, the reader takes from memory,
// and a run of one block is the one-stream default form.
TEST(ArchiveLayer, WriterAndReaderMeetInABuffer) {
  // Builds a whole archive in memory in the order the writer needs: the complete list, then the
  // blocks, then the trailer that describes them. Each stream length is one more than the entry's
  // size, so the two entries take 4096 + 3 = 4099 bytes.
  const auto make = [](int blocks) {
    MemorySink sink;
    ArchiveWriter writer(sink, ArchiveForm::blocks, '1');
    std::string list;
    EXPECT_EQ(append_list_line(list, 4095, "a"), ListLineProblem::none);
    EXPECT_EQ(append_list_line(list, 2, "dir/b"), ListLineProblem::none);
    writer.begin(list);
    Trailer t;
    t.block_size = 4096;
    // The first entry fills the first block exactly; a run of one block has a block as large as both.
    const std::uint64_t raw[] = {4096, 3};
    for (int b = 0; b < blocks; ++b) {
      // Plain text can stand in for coded data because nothing here decodes it. The trailer takes
      // its length and fingerprint.
      const std::string coded = "coded block " + std::to_string(b);
      writer.add_block(coded);
      t.blocks.push_back(
          {blocks == 1 ? 4099u : raw[b], coded.size(), fingerprint(coded.data(), coded.size())});
    }
    // All 4099 bytes lie in the single block, which would not fit the 4096 set above.
    if (blocks == 1) t.block_size = 8192;
    t.entries.resize(2);
    t.entries[0].size = 4095;
    t.entries[0].stream_length = 4096;
    t.entries[1].size = 2;
    t.entries[1].stream_length = 3;
    for (Entry& e : t.entries) e.type = plain;
    writer.finish(t, 1);
    return std::string(sink.bytes());
  };
  const std::string two = make(2);
  BufferInput input(two);
  ArchiveReader reader(input, "mem");
  reader.read_list();
  reader.check_data();
  EXPECT_EQ(reader.form, ArchiveForm::blocks);
  EXPECT_EQ(two.substr(0, 11), "zarvo:B+1\r\n");
  ASSERT_EQ(reader.entries.size(), 2u);
  EXPECT_EQ(reader.entries[1].name, "dir/b");
  // The list lines carry just size and name, so this length must have come from the trailer and
  // been joined to the right entry.
  EXPECT_EQ(reader.entries[1].stream_length, 3u);
  // Entry 0 covers stream bytes 0 to 4095, exactly block 0, so entry 1 begins on the boundary and
  // belongs to block 1 alone.
  EXPECT_EQ(reader.index.first_block(1), 1u);
  EXPECT_EQ(reader.index.offset(1), static_cast<std::int64_t>(two.find("coded block 1")));

  const std::string one = make(1);
  EXPECT_EQ(one.substr(0, 11), "zarvo -+1\r\n");
  BufferInput one_input(one);
  ArchiveReader one_reader(one_input, "mem");
  one_reader.read_list();
  one_reader.check_data();
  EXPECT_EQ(one_reader.form, ArchiveForm::one_stream);
  // The one-stream form has padding between the coded bytes, 13 here, and the record.
  EXPECT_EQ(one_reader.record_start - one_reader.data_start,
            static_cast<std::int64_t>(std::string("coded block 0").size()) + kPaddingLength);
}

// The compact layout's fields, at the edges of their ranges, come back as they went, and fields cut or
// with bytes left over are refused; so are coded bytes cut short, and a piece out of its place in the
// chain.
TEST(CompactLayout, FieldsAndPiecesComeBackOrAreRefused) {
  CompactHead head;
  head.training_hash = 0x0123456789ABCDEFu;
  head.block_size = 4096;
  head.largest_jpeg = 5000;
  const auto entry = [](std::string name, std::int64_t size, std::uint32_t mode, std::int64_t s,
                        std::uint32_t ns) {
    Entry e;
    e.name = std::move(name);
    e.size = size;
    e.mode = mode;
    e.mtime_seconds = s;
    e.mtime_nanoseconds = ns;
    return e;
  };
  head.entries = {entry("dir/a.txt", 0, 0644, 1700000000, 999999999),
                  entry("dir/ab.txt", std::int64_t{1} << 62, 0755, -5, 0),
                  entry("other", 7, 0, std::numeric_limits<std::int64_t>::max(), 1),
                  entry("", 1, 0777, std::numeric_limits<std::int64_t>::min(), 0)};
  const std::string raw = encode_head(head);
  CompactHead back;
  ASSERT_TRUE(parse_head(raw, back));
  EXPECT_EQ(back.entries, head.entries);
  EXPECT_EQ(back.training_hash, head.training_hash);
  EXPECT_FALSE(parse_head(raw.substr(0, raw.size() - 1), back));
  EXPECT_FALSE(parse_head(raw + "x", back));

  BlockHead block;
  block.features = kFeatureRecreatedDeflate;
  block.block = {4096, 300, 42, BlockCoder::engine};
  block.ended = {head.entries[0], head.entries[2]};
  block.ended[0].type = plain;
  block.ended[0].stream_length = 1;
  // An entry without content still has a hash, that of zero bytes.
  block.ended[0].hash = fingerprint(nullptr, 0);
  block.ended[1].type = recreated;
  block.ended[1].stream_length = 500;
  block.ended[1].hash = 99;
  block.ended[1].recreated = 3;
  block.dictionaries = {{"english.dic", 7}};
  BlockHead block_back;
  ASSERT_TRUE(parse_block_head(encode_block_head(block), block.ended.data(), 2, block_back));
  EXPECT_EQ(block_back.ended, block.ended);
  EXPECT_EQ(block_back.block, block.block);
  EXPECT_EQ(block_back.dictionaries, block.dictionaries);
  // The caller supplies the entries that end in the block, and their count must match what was
  // encoded: two were written, so one is refused.
  EXPECT_FALSE(parse_block_head(encode_block_head(block), block.ended.data(), 1, block_back));

  // The run of one letter and the second copy of the head give the coder repetition to remove,
  // which the bound of a quarter relies on.
  const std::string text = raw + std::string(3000, 'a') + raw;
  const std::string coded = encode_metadata(text);
  EXPECT_LT(coded.size(), text.size() / 4);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(coded.data());
  EXPECT_EQ(decode_metadata(bytes, coded.size(), text.size()), text);
  EXPECT_FALSE(decode_metadata(bytes, coded.size() - 1, text.size()));

  std::uint64_t chain = chain_start("zarvo:C+4\r\n");
  // Each call moves the chain on, so "two" is framed with the value that "one" left behind.
  // Swapping the calls would change both pieces.
  const std::string first = frame_piece("one", chain), second = frame_piece("two", chain);
  const std::string in_order = first + second, out_of_order = second + first;
  const BufferInput in(in_order), moved(out_of_order);
  std::int64_t at = 0;
  // The reader starts from the same header text and must arrive at the writer's final value after
  // the same pieces.
  std::uint64_t read_chain = chain_start("zarvo:C+4\r\n");
  std::string got;
  ASSERT_TRUE(read_piece(in, at, read_chain, got));
  EXPECT_EQ(got, "one");
  ASSERT_TRUE(read_piece(in, at, read_chain, got));
  EXPECT_EQ(got, "two");
  EXPECT_EQ(read_chain, chain);
  at = 0;
  read_chain = chain_start("zarvo:C+4\r\n");
  // "two" now comes first, but it was framed for the chain after "one", so it fails against the
  // starting value although its own bytes are intact.
  EXPECT_FALSE(read_piece(moved, at, read_chain, got));
}

}  // namespace zarvo

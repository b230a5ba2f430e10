// The integrity record and what the reader does with it: damaged archives are refused before anything
// is written, plain readers still read the default form, and extraction never leaves the directory nor
// a half-made file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "app/dictionary_files.hpp"
#include "app/file_access.hpp"
#include "app/pending_file.hpp"
#include "app/warm_start.hpp"
#include "app/word_filter.hpp"
#include "archive/list.hpp"
#include "archive/record.hpp"
#include "base/platform.hpp"
#include "coding/entry_stream.hpp"
#include "tests/cli_support.hpp"

namespace zarvo::testing {
namespace {

// The pointer looks into the string itself, so the string must outlive it and must not be resized
// while it is in use.
const std::uint8_t* data_of(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// The values sit at the edges of their fields: eight different bytes in the archive hash, so that
// a swapped byte order shows, the largest nanosecond count 999999999, and a time of -1, one second
// before the epoch, which a reader that drops the sign would get wrong.
Trailer sample_trailer() {
  Trailer t;
  t.archive_hash = 0x0123456789abcdefu;
  t.training_hash = 42;
  t.entries.resize(2);
  t.entries[0].size = 5;
  t.entries[0].hash = 7;
  t.entries[0].mode = 0644;
  t.entries[0].mtime_seconds = 1234567890;
  t.entries[0].mtime_nanoseconds = 999999999;
  t.entries[1].hash = 9;
  t.entries[1].mode = 0755;
  t.entries[1].mtime_seconds = -1;
  t.dictionaries = {{"temp_VLMX_dict1.dic", 77}};
  return t;
}

TEST(Trailer, ReadsBackWhatWasWrittenAndNothingElse) {
  // The record is read in two ways: whole, by parse_trailer, and from its last kFooterLength
  // bytes, from which trailer_length must find how long the whole record is. The second is how the
  // tests below find where the record starts in an archive.
  const std::string bytes = encode_trailer(sample_trailer());
  EXPECT_EQ(parse_trailer(data_of(bytes), bytes.size()), sample_trailer());
  EXPECT_EQ(trailer_length(data_of(bytes) + bytes.size() - kFooterLength), bytes.size());
  const std::string empty = encode_trailer(Trailer{});
  EXPECT_EQ(parse_trailer(data_of(empty), empty.size()), Trailer{});

  // The front cut drops cut + 1 bytes and the tail cut keeps cut bytes, so both runs include the
  // empty input and neither includes the intact record, which would parse and fail the test.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(parse_trailer(data_of(bytes) + cut + 1, bytes.size() - cut - 1)) << "front cut " << cut + 1;
    EXPECT_FALSE(parse_trailer(data_of(bytes), cut)) << "tail cut " << cut;
  }
  // Flips one bit at a time over the whole record, footer included. Bit 19, for example, is bit 3
  // of byte 2. Each round starts from a fresh copy, so the flips do not add up.
  for (std::size_t bit = 0; bit < 8 * bytes.size(); ++bit) {
    std::string flipped = bytes;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    EXPECT_FALSE(parse_trailer(data_of(flipped), flipped.size())) << "bit " << bit;
  }
}

TEST(Trailer, CountsThatOverrunTheRecordAreRefused) {
  // A record whose check value is right but whose fields promise more than it holds.
  Trailer t = sample_trailer();
  std::string bytes = encode_trailer(t);
  // The old footer has to go because its length and check value belong to the unchanged fields; a
  // new one is built by hand below, 4 bytes of length, 8 of check value and 4 of mark.
  bytes.resize(bytes.size() - kFooterLength);
  bytes[16] = static_cast<char>(0xff);  // entry count
  std::string footer;
  // The length counts the footer too, and is written low byte first: a length of 0x0123 becomes
  // the bytes 23 01 00 00.
  const std::uint32_t length = static_cast<std::uint32_t>(bytes.size() + kFooterLength);
  for (int i = 0; i < 4; ++i) footer.push_back(static_cast<char>(length >> (8 * i)));
  bytes += footer;
  // Taken after the count was changed and the length appended, and before the check value and the
  // mark, which it does not cover. Computed at any other point it would not match, and the record
  // would be refused for its check value instead of its count.
  const std::uint64_t check = fingerprint(bytes.data(), bytes.size());
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(check >> (8 * i)));
  bytes += "zvT1";
  EXPECT_FALSE(parse_trailer(data_of(bytes), bytes.size()));
}

// The order of the list matters: it is the order in which pack names the files on the command
// line, and tests pick entries by position.
struct Files {
  std::vector<std::pair<std::string, std::string>> list;
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& [name, bytes] : list) n.push_back(name);
    return n;
  }
};

// The three files differ in kind, so one archive holds text, data that begins with "MZ" and plain
// binary data. Keep c.bin last, since the DefaultForm test drops it with pop_back. The fixed seeds
// give the same bytes on each call.
Files sample_files() {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "the cat and the dog, " + std::to_string(i) + "\n";
  return {{{"a.txt", text},
           {"b.exe", "MZ" + pseudo_random_bytes(3000, 21)},
           {"c.bin", pseudo_random_bytes(2000, 22)}}};
}

// Writes the inputs into the sandbox, packs them there and returns the bytes of the archive. The
// inputs stay behind, which is why tests that extract do so in a second sandbox or delete the
// inputs first. A failed run is recorded as a test failure but does not stop the caller.
std::string pack(const Sandbox& s, const Files& files, int level, bool plain,
                 const std::string& name = "arc") {
  for (const auto& [file, bytes] : files.list) s.write(file, bytes);
  std::vector<std::string> args{"-" + std::to_string(level), name};
  if (plain) args.insert(args.begin(), "--plain");
  for (const std::string& n : files.names()) args.push_back(n);
  const RunResult r = s.run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return s.read(name);
}

// Whatever is left of the files after a run must be the original files, and no temporary one.
void expect_no_wrong_file(const Sandbox& s, const Files& files, const std::string& what) {
  // The archive must be called "arc" in the sandbox, as any other name counts as a leftover. A
  // listed file that is missing is accepted; one that exists must hold exactly its original bytes.
  std::set<std::string> allowed{"arc", "to_train_models.dic"};
  for (const auto& [name, bytes] : files.list) {
    allowed.insert(name);
    if (fs::exists(s / name)) {
      EXPECT_TRUE(s.read(name) == bytes) << what << ": " << name;
    }
  }
  for (const std::string& name : names_in(s.root())) EXPECT_TRUE(allowed.count(name)) << what << ": " << name;
}

// The parameter is the compression level the archive is packed with.
class DamagedArchive : public ::testing::TestWithParam<int> {};

TEST_P(DamagedArchive, IsNeverAcceptedAndLeavesNoWrongFile) {
  const Files files = sample_files();
  Sandbox src;
  const std::string archive = pack(src, files, GetParam(), false);
  // The first 0x1a byte ends the header and the list, so the coded stream starts one byte after
  // it. The search finds the right one because the header and these file names are printable text.
  const std::size_t coded = archive.find('\x1a') + 1;
  // Offset of the record: the archive's size less the length its footer gives. Together with coded
  // it bounds the stretch the bit flips below may touch.
  const std::size_t trailer =
      archive.size() - *trailer_length(data_of(archive) + archive.size() - kFooterLength);

  std::vector<std::pair<std::string, std::string>> variants;
  // Cuts of one to three bytes leave part of the four-byte mark at the end of the archive.
  for (std::size_t cut : {1, 2, 3})
    variants.emplace_back("cut " + std::to_string(cut), archive.substr(0, archive.size() - cut));
  // Cuts at each tenth of the archive: one of 6000 bytes is cut to 600, 1200 and so on up to 5400.
  for (int i = 1; i < 10; ++i) {
    const std::size_t at = archive.size() * static_cast<std::size_t>(i) / 10;
    variants.emplace_back("cut at " + std::to_string(at), archive.substr(0, at));
  }
  // The last of the three appends a second copy of the record, so the file still ends in a
  // well-formed one. Finding a record at the end is therefore not enough; it must also fit the
  // bytes before it.
  for (const std::string& junk : {std::string("\n"), std::string("zvT1"), archive.substr(trailer)})
    variants.emplace_back("appended " + std::to_string(junk.size()), archive + junk);
  // A fixed start makes the damage the same in each run, so a failing variant can be repeated. The
  // unsigned arithmetic wraps at 32 bits.
  std::uint32_t x = 12345;
  for (int v = 0; v < 15; ++v) {
    std::string damaged = archive;
    // One, two or three flips in turn: v = 0 gives one, v = 1 two, v = 2 three and v = 3 one
    // again.
    for (int flips = 0; flips <= v % 3; ++flips) {
      x = x * 1664525u + 1013904223u;
      // Maps the number to a bit of the coded stream alone. With coded at 60 and trailer at 5060
      // the bits run from 480 to 480 + 39999 = 40479, so the header, the list and the record stay
      // intact. The low eight bits of x are shifted out because they repeat soonest in a generator
      // of this kind.
      const std::size_t bit = coded * 8 + (x >> 8) % ((trailer - coded) * 8);
      damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    }
    variants.emplace_back("flipped " + std::to_string(v % 3 + 1) + " bits, variant " + std::to_string(v),
                          damaged);
  }
  for (const auto& [what, bytes] : variants) {
    // A new sandbox for each variant, so that a file left by one cannot be taken for the work of
    // the next.
    Sandbox dst;
    dst.write("arc", bytes);
    const RunResult r = dst.run({"arc"});
    EXPECT_EQ(r.status, 1) << what;
    // Compared in full: each kind of damage must give this one line and nothing beside it.
    EXPECT_EQ(r.err, "arc: damaged archive\n") << what;
    expect_no_wrong_file(dst, files, what);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DamagedArchive, ::testing::Values(1, 4),
                         [](const auto& info) { return "level" + std::to_string(info.param); });

// Reads an archive as a faithful reader of the plain form does: the level from the header line's last
// character, the entries as the list says, nothing after the last one.
std::map<std::string, std::string> faithful_read(const Sandbox& s, const std::string& name,
                                                 int& reads_past_end) {
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before returning. The
  // archive's name is relative to the sandbox too, and is opened after the change.
  fs::current_path(s.root());  // the training text of the sandbox
  FilePtr f{std::fopen(name.c_str(), "rb")};
  std::string line;
  read_line(f.get(), line);
  const int level = header_level(line).value_or(-1);
  std::vector<ListEntry> entries;
  while (read_line(f.get(), line)) entries.push_back(parse_list_line(line));
  // The engine has to be started at the archive's level and warmed up before the coder is built on
  // it, because decoding works only from the same model state that packing began with.
  WarmStart warm;
  warm.start_engine(level);
  warm.warm_up();
  const DictionaryDirectory dictionaries(program_directory() + "./");
  const WordDictionaries words(dictionaries);
  FileSource archive(f.get());
  BitCoder coder(warm.engine(), archive, name);
  // Bytes pass from the file through the coder to this stream, and from there through a filter for
  // each entry. Coder and stream are shared by all entries, since the archive holds a single coded
  // stream; restarting them between entries would lose the place.
  DecodingSource stream(coder);
  std::map<std::string, std::string> out;
  for (const ListEntry& e : entries) {
    // Each entry begins with a type byte, which must be taken from the stream before a filter is
    // put on it.
    const int type = stream.get();
    std::unique_ptr<FileFilter> filter;
    if (type == text || type == binary_text) {
      filter = make_word_filter(&stream, words);
    } else {
      filter = std::make_unique<IdentityFilter>(&stream);
    }
    // The filter is told the size before the first decode, and exactly that many bytes are then
    // drawn from it, so that the next read of the stream meets the following entry's type byte.
    filter->listed_size = e.size;
    std::string bytes;
    for (std::int64_t i = 0; i < e.size; ++i) bytes.push_back(static_cast<char>(filter->decode()));
    out[e.name] = bytes;
  }
  reads_past_end = coder.reads_past_end();
  fs::current_path(before);
  return out;
}

class DefaultForm : public ::testing::TestWithParam<int> {};

TEST_P(DefaultForm, IsThePlainFormWithMarkPaddingAndRecord) {
  const int level = GetParam();
  // Text and "MZ" files only: the default form classifies binary data (c.bin) by its bytes, the plain
  // form as before, so their streams differ there by design.
  Files files = sample_files();
  files.list.pop_back();
  Sandbox s;
  const std::string plain = pack(s, files, level, true, "plain.arc");
  const std::string marked = pack(s, files, level, false, "default.arc");
  const std::size_t record = *trailer_length(data_of(marked) + marked.size() - kFooterLength);
  std::string stripped = marked.substr(0, marked.size() - record);
  // The mark is the '+' at index 7, so erasing that one character turns "zarvo -+4" into "zarvo
  // -4", the header of the plain form.
  ASSERT_EQ(stripped.substr(0, 8), "zarvo -+");
  stripped.erase(7, 1);
  // Level 0 has no padding to remove; at the other levels three 0xff bytes stand between the coded
  // stream and the record.
  if (level > 0) {
    EXPECT_EQ(stripped.substr(stripped.size() - 3), "\xff\xff\xff");
    stripped.resize(stripped.size() - 3);
  }
  EXPECT_TRUE(stripped == plain);

  const std::map<std::string, std::string> expected(files.list.begin(), files.list.end());
  int reads_past_end = -1;
  EXPECT_TRUE(faithful_read(s, "default.arc", reads_past_end) == expected);
  EXPECT_EQ(reads_past_end, 0);  // the padding stands in for the end of the file
}

// Level 0 is there for the branch without padding, 1 and 4 for the one with it.
INSTANTIATE_TEST_SUITE_P(Levels, DefaultForm, ::testing::Values(0, 1, 4),
                         [](const auto& info) { return "level" + std::to_string(info.param); });

TEST(Reader, ArchiveOfAnotherTrainingTextIsANamedError) {
  const Files files = sample_files();
  Sandbox src;
  const std::string archive = pack(src, files, 1, false);
  Sandbox dst;
  dst.write("arc", archive);
  // Replaces the sandbox's training text with one that is a single byte longer, the smallest
  // difference the reader has to notice. The archive itself is undamaged, so the message must name
  // the training text and not damage.
  dst.write("to_train_models.dic", small_training_text() + "x");
  const RunResult r = dst.run({"arc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "arc: archive was made with another training text\n");
  EXPECT_EQ(names_in(dst.root()), (std::set<std::string>{"arc", "to_train_models.dic"}));
}

// An entry that decodes to other bytes than were packed (here: a coded stream changed and the record
// made to match it) is removed and reported; the entries after it are still extracted.
TEST(Reader, EntryThatFailsItsCheckIsNotExtracted) {
  const Files files{
      {{"a.exe", "MZ" + pseudo_random_bytes(500, 31)}, {"b.exe", "MZ" + pseudo_random_bytes(500, 32)}}};
  Sandbox src;
  std::string archive = pack(src, files, 0, false);
  const std::size_t record = *trailer_length(data_of(archive) + archive.size() - kFooterLength);
  // The record is read out before it is cut off, so that it can be put back with just the archive
  // hash changed and the hashes of the entries as they were.
  Trailer t = *parse_trailer(data_of(archive) + archive.size() - record, record);
  archive.resize(archive.size() - record);
  // The first byte after the 0x1a is the type and the next is the entry's byte 0, so an offset of
  // 10 is byte 8 of a.exe.
  archive[archive.find('\x1a') + 10] ^= 1;  // inside a.exe, stored as it is at level 0
  // With the archive hash made to match, the check of the archive as a whole passes, and the
  // entry's own hash is what has to catch the change.
  t.archive_hash = fingerprint(archive.data(), archive.size());
  archive += encode_trailer(t);

  Sandbox dst;
  dst.write("arc", archive);
  RunResult r = dst.run({"arc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "a.exe: damaged, not extracted\n");
  EXPECT_FALSE(fs::exists(dst / "a.exe"));
  EXPECT_EQ(dst.read("b.exe"), files.list[1].second);
  expect_no_wrong_file(dst, files, "checked");

  // The file in place compares identical to the damaged entry, yet the entry is not what was packed.
  std::string wrong = files.list[0].second;
  // The same byte 8 and the same bit as changed in the archive, so the file on disk equals what
  // the damaged entry decodes to. Comparing the two finds no difference; the entry's hash must
  // still report it.
  wrong[8] ^= 1;
  dst.write("a.exe", wrong);
  r = dst.run({"arc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "a.exe: damaged in the archive\n");
}

TEST(Reader, SymbolicLinksInTheWayAreNeverFollowed) {
  struct Case {
    std::string link, target;  // target below "outside"
    std::string entry;
    std::string message;
  };
  // The cases put the link in a directory above the entry, directly or two levels up, and in the
  // entry's own place, there with a target that exists and one that does not. Writing through the
  // last would create outside/absent, which the listing of outside would show.
  const Case cases[] = {
      {"sub", "", "sub/x.exe", "sub/x.exe: symbolic link sub in the way, not followed\n"},
      {"sub", "", "sub/deeper/x.exe", "sub/deeper/x.exe: symbolic link sub in the way, not followed\n"},
      {"x.exe", "victim", "x.exe", "x.exe: symbolic link, not followed\n"},
      {"x.exe", "absent", "x.exe", "x.exe: symbolic link, not followed\n"},
  };
  for (const Case& c : cases) {
    Sandbox s;
    const fs::path outside = s / "outside", work = s / "work";
    write_file(outside / "victim", "keep");
    fs::create_directories(work);
    // The program runs in work and not in the sandbox's root, so the training text has to be there
    // as well.
    fs::copy_file(s / "to_train_models.dic", work / "to_train_models.dic");
    fs::create_symlink(c.target.empty() ? outside : outside / c.target, work / c.link);
    // A plain archive written by hand: the list gives two entries of 4 bytes, and each is stored
    // as a type byte and its data. Finding "MZok" in ok.exe shows that the refused entry's bytes
    // were still passed over. A hex escape takes in all hex digits that follow, so data put after
    // \x02 must not begin with 0-9 or a-f.
    write_file(work / "arc", "zarvo -0\r\n4\t" + c.entry + "\r\n4\tok.exe\r\n\x1a\x02MZxx\x02MZok");
    const RunResult r = s.run({"arc"}, RunOptions().in(work));
    EXPECT_EQ(r.status, 1) << c.entry;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(read_file(work / "ok.exe"), "MZok") << c.entry;
    EXPECT_EQ(names_in(outside), (std::set<std::string>{"victim"})) << c.entry;
    EXPECT_EQ(read_file(outside / "victim"), "keep") << c.entry;
  }
}

TEST(Reader, EntryThatCannotBeWrittenIsReportedAndTheRestExtracted) {
  Sandbox s;
  s.write("file", "not a directory");
  // The first entry needs "file" to be a directory, but a regular file has that name. It must
  // survive, and the second entry must still come out whole.
  s.write("arc", "zarvo -0\r\n4\tfile/x.exe\r\n4\tok.exe\r\n\x1a\x02MZxx\x02MZok");
  const RunResult r = s.run({"arc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "file/x.exe: file: Not a directory\n");
  EXPECT_EQ(s.read("ok.exe"), "MZok");
  EXPECT_EQ(s.read("file"), "not a directory");
}

// The warm-up writes no file: one of its old scratch name is neither written nor followed.
TEST(Reader, NoScratchFileInTheWorkingDirectory) {
  for (const char* kind : {"file", "symlink", "directory"}) {
    Sandbox s;
    const fs::path scratch = s / "tmp_tmp_tmp_tmp.dic";
    write_file(s / "outside/victim", "keep");
    if (std::string(kind) == "file") write_file(scratch, "keep");
    if (std::string(kind) == "symlink") fs::create_symlink(s / "outside/victim", scratch);
    if (std::string(kind) == "directory") fs::create_directories(scratch);
    s.write("p.exe", "MZ" + pseudo_random_bytes(300, 33));
    RunResult r = s.run({"-0", "arc", "p.exe"});
    EXPECT_EQ(r.status, 0) << kind << r.err;
    // With the input gone, the second run has to extract p.exe instead of comparing it with the
    // file in place.
    fs::remove(s / "p.exe");
    r = s.run({"arc"});
    EXPECT_EQ(r.status, 0) << kind << r.err;
    EXPECT_EQ(s.read("p.exe"), "MZ" + pseudo_random_bytes(300, 33)) << kind;
    EXPECT_EQ(read_file(s / "outside/victim"), "keep") << kind;
    if (std::string(kind) == "file") {
      EXPECT_EQ(read_file(scratch), "keep");
    }
    // The scratch name is in the list for all three kinds because the test made it; what is
    // checked is that it is still there and nothing was added.
    EXPECT_EQ(names_in(s.root()), (std::set<std::string>{"arc", "outside", "p.exe", "tmp_tmp_tmp_tmp.dic",
                                                         "to_train_models.dic"}));
  }
}

// A pack stopped by a signal leaves neither the archive nor its temporary file, says so (but to a reader
// that went away) and ends by the signal, which the shell shows as 128 + N.
TEST(Writer, InterruptedPackLeavesNothing) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    Sandbox s;
    s.write("big.bin", pseudo_random_bytes(4 << 20, 34));
    // Standard error goes to a file in memory, so that it adds no name to the sandbox, whose names
    // are counted below.
    const int err = memfd_create("stderr", 0);
    const pid_t pid = fork();
    if (pid == 0) {
      // The child leaves by _exit, which skips the exit handlers and buffered output copied from
      // the test process. Statuses 126 and 127 are normal exits, so a failed start fails the
      // WIFSIGNALED check.
      if (chdir(s.root().c_str()) != 0) _exit(126);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(err, 2);
      execl(ZARVO_BINARY, ZARVO_BINARY, "-4", "arc", "big.bin", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until the temporary archive exists, then a little longer, well inside the run.
    for (int i = 0; i < 2000 && names_in(s.root()).size() < 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait above looks for a third name beside big.bin and the training text, and gives up
    // after 2000 rounds of 5 ms, about 10 seconds. The 4 MiB of input at level 4 keep the program
    // busy past this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    // True only if the signal itself ended the process; a handler that cleaned up and called
    // exit(130) would fail here.
    ASSERT_TRUE(WIFSIGNALED(status)) << signal_number << " status " << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    std::string said = read_fd(err);
    if (said.rfind(kTrainingNote, 0) == 0) said.erase(0, kTrainingNote.size());  // after the warm-up
    EXPECT_EQ(said, signal_number == SIGPIPE ? "" : "interrupted\n") << signal_number;
    EXPECT_EQ(names_in(s.root()), (std::set<std::string>{"big.bin", "to_train_models.dic"})) << signal_number;
  }
}

// A file that appeared under the final name while the run worked is never replaced.
TEST(Writer, CommitNeverReplacesAFileThatAppeared) {
  Sandbox s;
  const std::string name = (s / "arc").string();
  {
    // The inner block ends this object's life before the directory is listed, so its temporary
    // file must be gone by then.
    PendingFile pending(AT_FDCWD, name, 0644);
    ASSERT_GE(pending.fd(), 0);
    ASSERT_EQ(write(pending.fd(), "new", 3), 3);
    // Made after the pending file was opened and before commit, so a check at the start could not
    // have seen it. Commit must find it by itself and return the error number EEXIST.
    s.write("arc", "someone else's");
    EXPECT_EQ(pending.commit(), EEXIST);
  }
  EXPECT_EQ(s.read("arc"), "someone else's");
  EXPECT_EQ(names_in(s.root()), (std::set<std::string>{"arc", "to_train_models.dic"}));

  // The counterpart with a free name: commit returns 0 and the bytes appear under the final name.
  PendingFile pending(AT_FDCWD, (s / "other").string(), 0644);
  ASSERT_EQ(write(pending.fd(), "done", 4), 4);
  EXPECT_EQ(pending.commit(), 0);
  EXPECT_EQ(s.read("other"), "done");
}

}  // namespace
}  // namespace zarvo::testing

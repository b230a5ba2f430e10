// The public API as a caller sees it: errors by their codes, an archive packed into memory and read
// back from a buffer into sinks, and jobs on several threads at once.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli_support.hpp"
#include "zarvo/zarvo.hpp"

namespace zarvo::testing {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// Collects what a job reports.
struct Collect : Reporter {
  void text(std::string_view piece) override { out.append(piece); }
  void note(std::string_view line) override { notes.append(line); }
  std::string out, notes;
};

// Every entry's bytes by its name.
struct Collected : EntrySinks {
  Sink& sink_for(const EntryInfo& entry) override { return sinks[entry.name]; }
  std::map<std::string, BufferSink> sinks;
  std::string of(const std::string& name) {
    const std::vector<std::uint8_t>& b = sinks[name].bytes;
    return {b.begin(), b.end()};
  }
};

ExtractOptions with(Reporter* reporter, int workers = 1) {
  ExtractOptions o;
  o.reporter = reporter;
  o.workers = workers;
  return o;
}

// An archive in memory of a text given as a source and of a file: level 1, in blocks of 4 KB.
std::vector<std::uint8_t> packed(const std::string& text, const fs::path& file, Collect* report = nullptr,
                                 int workers = 1) {
  BufferSource source(bytes_of(text));
  BufferSink archive;
  PackOptions options;
  options.level = 1;
  options.block_size = kSmallestBlock;
  options.workers = workers;
  options.reporter = report;
  EXPECT_FALSE(pack({file.string()}, {{"given.txt", &source, {}}}, archive, "memory", options).failed);
  return archive.bytes;
}

TEST(Library, ErrorsCarryTheirCodes) {
  Sandbox s;
  write_file(s / "a.txt", "a few bytes\n");
  std::vector<std::uint8_t> damaged = packed(std::string(3000, 'x') + "\n", s / "a.txt");
  damaged[damaged.size() - 10] ^= 1;  // inside the record
  struct Case {
    const char* what;
    std::function<void()> call;
    ErrorCode code;
    const char* message;
  };
  const Case cases[] = {
      {"a missing archive", [&] { Archive::open((s / "none.zv").string()); }, ErrorCode::not_found,
       "none.zv: No such file or directory"},
      {"bytes of another kind", [] { Archive::open(bytes_of("PK\3\4 not ours"), "z").entries(); },
       ErrorCode::failed, "z: not a zarvo file"},
      {"a damaged record", [&] { Archive::open(damaged, "d").entries(); }, ErrorCode::damaged_archive,
       "d: damaged archive"},
      {"a level out of range",
       [&] {
         PackOptions o;
         o.level = 10;
         pack({(s / "a.txt").string()}, {}, (s / "b.zv").string(), o);
       },
       ErrorCode::invalid_argument, "level"},
      {"nothing to pack", [&] { pack({(s / "none").string()}, {}, (s / "c.zv").string()); },
       ErrorCode::failed, "nothing to pack"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": nothing thrown";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(s / "b.zv") || fs::exists(s / "c.zv"));
}

TEST(Library, ABufferedArchiveListsExtractsToSinksAndTests) {
  Sandbox s;
  const std::string text = "Words of a text, and more words of the text.\n";
  std::string file(9000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 % 251);
  write_file(s / "data.bin", file);
  Collect packing;
  Archive archive = Archive::open(packed(text, s / "data.bin", &packing), "memory");
  // The lines are the program's, to the byte.
  EXPECT_NE(packing.out.find("\tgiven.txt: "), std::string::npos) << packing.out;
  EXPECT_EQ(packing.notes, "Removing leading '/' from member names\n");

  const std::vector<EntryInfo> entries = archive.entries();
  ASSERT_EQ(entries.size(), 2u);
  std::map<std::string, EntryInfo> by_name;
  for (const EntryInfo& e : entries) by_name[e.name] = e;
  EXPECT_EQ(by_name.at("given.txt").size, static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(by_name.at((s / "data.bin").string().substr(1)).size, 9000);
  for (const EntryInfo& e : entries) EXPECT_TRUE(e.first_block && e.last_block) << e.name;

  Collected sinks;
  Collect extracting;
  EXPECT_FALSE(archive.extract_to(sinks, with(&extracting)).failed) << extracting.notes;
  EXPECT_EQ(sinks.of("given.txt"), text);
  EXPECT_EQ(sinks.of((s / "data.bin").string().substr(1)), file);
  EXPECT_NE(extracting.out.find("given.txt: extracted"), std::string::npos) << extracting.out;

  // A selection names what is extracted; one that matches nothing is a note and a failure.
  Collected chosen;
  ExtractOptions only;
  only.selection = {"given.txt", "missing"};
  Collect report;
  only.reporter = &report;
  EXPECT_TRUE(archive.extract_to(chosen, only).failed);
  EXPECT_EQ(chosen.sinks.size(), 1u);
  EXPECT_EQ(chosen.of("given.txt"), text);
  EXPECT_NE(report.notes.find("missing: not in the archive"), std::string::npos) << report.notes;

  Collect tested;
  EXPECT_FALSE(archive.test(with(&tested)).failed);
  EXPECT_NE(tested.out.find("given.txt: ok"), std::string::npos) << tested.out;
}

// Each thread packs and reads back an archive of its own, with two workers each: run under TSan too.
TEST(Library, JobsOnSeveralThreadsAtOnce) {
  Sandbox s;
  write_file(s / "shared.txt", std::string(6000, 's') + "\n");
  constexpr int kThreads = 4;
  std::vector<std::string> texts, got(kThreads);
  for (int t = 0; t < kThreads; ++t)
    texts.push_back(std::string(5000 + 1000 * t, static_cast<char>('a' + t)));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Archive archive = Archive::open(packed(texts[t], s / "shared.txt", nullptr, 2));
      Collected sinks;
      if (!archive.extract_to(sinks, with(nullptr, 2)).failed) got[t] = sinks.of("given.txt");
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], texts[t]) << t;
}

}  // namespace
}  // namespace zarvo::testing

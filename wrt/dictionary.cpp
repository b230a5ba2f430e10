// Dictionary loading, code tables, word look-up and discovery.
#include <cstring>
#include <exception>
#include <new>

#include "wrt/dictionary_files.hpp"
#include "wrt/word_transform.hpp"

namespace zarvo {

std::uint32_t dictionary_hash(const std::uint8_t* bytes, int length) {
  std::uint32_t h = 0;
  for (int i = 0; i < length; ++i) h = h * 23u + bytes[i];
  return h & kHashMask;
}

namespace {

std::array<std::uint32_t, 3> probe_slots(std::uint32_t h, int length) {
  const auto l = static_cast<std::uint32_t>(length);
  return {h, (h + 29u * l) & kHashMask, (h + 841u * l) & kHashMask};
}

// Reads the number line: one "%d" integer, then the rest of the line.
void read_number_line(std::FILE* f) {
  if (std::fscanf(f, "%*d") == EOF) return;
  dictionary_lines::skip_line(f);
}

void read_pair(std::FILE* f, CharsetTable& cs, int r) {
  dictionary_lines::read_charset_line(f, cs.upper_pos[r].data(), cs.upper_letter[r].data(),
                                      cs.upper_count[r]);
  dictionary_lines::read_charset_line(f, cs.lower_pos[r].data(), cs.lower_letter[r].data(),
                                      cs.lower_count[r]);
}

}  // namespace

namespace dictionary_lines {

void skip_line(std::FILE* f) {
  int c;
  do c = getc_unlocked(f);
  while (c >= 32);
  if (c == 13) getc_unlocked(f);
}

void read_charset_line(std::FILE* f, std::uint8_t* pos, std::uint8_t* letter, int& count) {
  for (;;) {
    const int c = getc_unlocked(f);
    if (c <= 32) {
      if (c == 13) getc_unlocked(f);
      return;
    }
    // Letters past the 255th have no position the tables can hold; they are read and dropped.
    if (count < kMaxCharsetCount) {
      letter[count] = static_cast<std::uint8_t>(c);
      pos[c] = static_cast<std::uint8_t>(count);
      ++count;
    }
  }
}

}  // namespace dictionary_lines

namespace {
// The first data directory that holds a dictionary; the program's own directory when none does.
std::string dictionary_directory() {
  const std::vector<std::string> directories = data_directories();
  for (const std::string& directory : directories) {
    for (const std::string& name : list_directory_sorted(directory)) {
      if (matches_ignoring_case(kDictionaryPattern, name)) return directory;
    }
  }
  return program_directory();
}
}  // namespace

WordTransform::WordTransform() : program_dir(dictionary_directory()) {}

WordTransform::~WordTransform() {
  release_word_table();
  dictionary_names.clear();
  dictionary_paths.clear();
  dictionary_index.clear();
}

bool WordTransform::dictionary_index_empty() const {
  return dictionary_index.empty();
}

void WordTransform::select_for_text_file() {
  primary_index = 0;
  primary_suffix_length = 1;
  secondary_index = -1;
  secondary_suffix_length = 0;
}

void WordTransform::release_word_table() {
  table.store = {};
  table.words = {};
  table.lengths = {};
  table.word_count = 0;
  table.limit_reached = false;
}

void WordTransform::build_code_tables() {
  const int s = charset.charset_index;
  codes = CodeTable{};
  int rank = 0;
  for (int c = 0; c < 256; ++c) {
    const bool code = c >= 128 && charset.lower_pos[s][c] == 0;
    codes.is_code[c] = code;
    codes.must_escape[c] = code || c == caps_end || c == all_caps || c == suffix_mark || c == escape ||
                           c == crlf || c == capitalize;
    if (code) {
      codes.rank_to_byte[rank] = static_cast<std::uint8_t>(c);
      codes.byte_to_rank[c] = static_cast<std::uint8_t>(rank);
      ++rank;
    }
  }
  table.words.assign(kMaxWords + 1, 0);
  table.lengths.assign(kMaxWords + 1, 0);
  table.max_words = kMaxWords;
}

int WordTransform::find_word(const std::uint8_t* bytes, int length) const {
  // No stored word is longer than a length byte can say.
  if (table.index.empty() || table.words.empty() || length > kMaxWordLength) return 0;
  for (const std::uint32_t slot : probe_slots(dictionary_hash(bytes, length), length)) {
    const int n = table.index[slot];
    if (n == 0) return 0;
    if (n <= table.max_words && table.lengths[n] == length && std::memcmp(table.text(n), bytes, length) == 0)
      return n;
  }
  return 0;
}

void WordTransform::load_words(std::FILE* f) {
  WordTable& t = table;
  CharsetTable& cs = charset;
  const bool convert = cs.charset_index == 5;
  std::uint8_t line[kMaxWordLength + 1];
  bool previous_accepted = true;
  std::size_t previous_offset = t.store.size();
  for (;;) {
    int length = 0;
    bool too_long = false;
    int c;
    for (;;) {
      c = getc_unlocked(f);
      if (c <= 32) break;
      if (convert && cs.lower_pos[0][c] > 0) c = cs.lower_letter[5][cs.lower_pos[0][c]];
      if (length < kMaxWordLength)
        line[length++] = static_cast<std::uint8_t>(c);
      else
        too_long = true;
    }
    if (c == EOF) return;  // a word the end of the file cut off is not loaded
    if (c == 13) getc_unlocked(f);
    if (too_long) continue;  // its length would not fit its length byte

    // A word that was not accepted leaves its place to the next one.
    if (!previous_accepted) t.store.resize(previous_offset);
    previous_offset = t.store.size();
    t.store.insert(t.store.end(), line, line + length);
    t.store.push_back(0);
    t.lengths[t.word_count] = static_cast<std::uint8_t>(length);
    t.words[t.word_count] = static_cast<std::uint32_t>(previous_offset);

    previous_accepted = false;
    const auto slots = probe_slots(dictionary_hash(line, length), length);
    for (int k = 0; k < 3; ++k) {
      std::int32_t& slot = t.index[slots[k]];
      if (slot == 0) {
        slot = t.word_count++;
        previous_accepted = true;
        break;
      }
      if (t.lengths[slot] == length && std::memcmp(t.text(slot), line, length) == 0) break;  // duplicate
    }
    if (previous_accepted && t.word_count - 1 == kMaxWords) {
      --t.word_count;
      t.limit_reached = true;
      return;
    }
  }
}

bool WordTransform::load_dictionaries(const std::string& primary_path, const std::string& secondary_path,
                                      bool choose) {
  release_word_table();
  table.index.assign(std::size_t{1} << kHashBits, 0);
  charset.clear_letters();
  charset.clear_counts();

  std::string primary = primary_path;
  std::string secondary = secondary_path;
  if (primary.empty() && secondary.empty()) {
    build_code_tables();
    return true;
  }
  if (primary.empty()) std::swap(primary, secondary);

  std::FILE* p = std::fopen(primary.c_str(), "rb");
  if (p == nullptr) {
    std::printf("Can't open dictionary %s\n", primary.c_str());
    return false;
  }
  long size = 0;
  if (std::fseek(p, 0, SEEK_END) == 0) size = std::ftell(p);
  std::rewind(p);
  read_number_line(p);
  for (int r = 0; r < kCharsetPairs; ++r) {
    charset.upper_count[r] = 1;
    charset.lower_count[r] = 1;
    read_pair(p, charset, r);
  }
  if (choose) charset.charset_index = charset.lower_count[5] > 1 ? 5 : 0;
  const int s = charset.charset_index;
  if (charset.upper_count[0] != charset.lower_count[0] || charset.upper_count[s] != charset.lower_count[s] ||
      charset.lower_count[s] != charset.lower_count[0]) {
    std::fclose(p);
    return false;
  }

  try {
    table.store.reserve(static_cast<std::size_t>(size > 0 ? size : 0) * 2);
  } catch (const std::exception&) {
    build_code_tables();  // no room for the words: every word is written literally
    std::fclose(p);
    return true;
  }
  table.word_count = 1;

  std::FILE* sec = nullptr;
  if (!secondary.empty()) {
    sec = std::fopen(secondary.c_str(), "rb");
    if (sec == nullptr) {
      std::printf("Can't open dictionary %s\n", secondary.c_str());
      std::fclose(p);
      return false;
    }
    dictionary_lines::skip_line(sec);
    for (int r = 0; r < kCharsetPairs; ++r) read_pair(sec, charset, r);
    bool bad = false;
    if (charset.upper_count[0] != charset.lower_count[0]) {
      std::printf("Bad the first charset in %s (the 2nd and the 3rd line length are different)\n",
                  secondary.c_str());
      bad = true;
    } else if (charset.upper_count[s] != charset.lower_count[s] ||
               charset.lower_count[s] != charset.lower_count[0]) {
      std::printf("Bad the second charset in %s (the %dth and the %dth line length are different)\n",
                  secondary.c_str(), 2 * s + 2, 2 * s + 3);
      bad = true;
    }
    if (bad) {
      std::fclose(sec);
      std::fclose(p);
      return false;
    }
  }

  try {
    build_code_tables();
  } catch (const std::bad_alloc&) {
    if (sec != nullptr) std::fclose(sec);
    std::fclose(p);
    return false;
  }
  if (sec != nullptr) load_words(sec);
  load_words(p);
  if (sec != nullptr) std::fclose(sec);
  std::fclose(p);

  // The forward transform of a pair-5 text treats only A to Z and a to z as letters.
  if (choose && charset.charset_index == 5) charset.clear_letters();
  return true;
}

void WordTransform::discover_dictionaries(const std::string& pattern, const std::string& directory) {
  dictionary_index.clear();
  dictionary_names.clear();
  dictionary_paths.clear();
  for (const std::string& name : list_directory_sorted(directory)) {
    if (!matches_ignoring_case(pattern, name)) continue;
    if (dictionary_names.size() >= 255) break;  // the list holds 255 names; later matches are ignored
    const std::string path = directory + name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) continue;

    std::string recorded;
    for (const char ch : name)
      recorded.push_back(static_cast<char>(charset.to_lower0(static_cast<std::uint8_t>(ch))));

    charset.lower_pos = {};
    charset.lower_letter = {};
    dictionary_lines::skip_line(f);
    for (int r = 0; r < kCharsetPairs; ++r) {
      dictionary_lines::skip_line(f);
      charset.lower_count[r] = 1;
      dictionary_lines::read_charset_line(f, charset.lower_pos[r].data(), charset.lower_letter[r].data(),
                                          charset.lower_count[r]);
    }
    // Only the first 250 words; here a space belongs to the word.
    for (int words = 0; words < 250; ++words) {
      std::string word;
      int c;
      while ((c = getc_unlocked(f)) >= 32) word.push_back(static_cast<char>(c));
      if (c == EOF) break;
      if (c == 13) getc_unlocked(f);
      dictionary_index.insert(std::move(word));
    }
    dictionary_names.push_back(std::move(recorded));
    dictionary_paths.push_back(path);
    std::fclose(f);
  }
}

bool WordTransform::find_named_dictionary(const std::string& name, std::string& path) const {
  const std::string directory = program_dir + "./";
  path = directory + name;
  // A name from a stream never leads out of the directory.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    std::printf("Can't open dictionary %s\n", path.c_str());
    return false;
  }
  for (const std::string& entry : list_directory_sorted(directory)) {
    if (!equal_ignoring_case(name, entry)) continue;
    const std::string candidate = directory + entry;
    if (std::FILE* f = std::fopen(candidate.c_str(), "rb")) {
      std::fclose(f);
      path = candidate;
      break;
    }
  }
  return true;
}

}  // namespace zarvo

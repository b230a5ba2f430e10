// Dictionary loading, code tables, word look-up and discovery.
#include "wrt/dictionary.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace zarvo {

// The product wraps modulo 2^32 and only then is masked, so the result is always a valid slot
// number. "ab" gives 97 * 23 + 98 = 2329 before the mask. The loader and find_word must both hash
// this way, or stored words are no longer found.
std::uint32_t dictionary_hash(const std::uint8_t* bytes, int length) {
  std::uint32_t h = 0;
  for (int i = 0; i < length; ++i) h = h * 23u + bytes[i];
  return h & kHashMask;
}

namespace {

// The slots to try, in order. A word of length 5 tries h, h + 145 and h + 4205, wrapped by the
// mask.
std::array<std::uint32_t, 3> probe_slots(std::uint32_t h, int length) {
  const auto l = static_cast<std::uint32_t>(length);
  return {h, (h + 29u * l) & kHashMask, (h + 841u * l) & kHashMask};
}

bool is_space(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads the number line as scanf's "%d" and then the rest of the line would: white space (line ends
// too), a sign and digits; the first byte after them begins the rest of the line.
void read_number_line(ByteSource& in) {
  int c;
  do c = in.get();
  while (is_space(c));
  if (c == -1) return;
  if (c == '+' || c == '-') c = in.get();
  while (c >= '0' && c <= '9') c = in.get();
  while (c >= 32) c = in.get();
  // A carriage return takes the byte after it along, so a CR LF pair counts as one line end.
  if (c == 13) in.get();
}

// The counts are not reset here but continue from what the caller left, which lets a second
// dictionary append its letters to the first one's.
void read_pair(ByteSource& in, CharsetTable& cs, int r) {
  dictionary_lines::read_charset_line(in, cs.upper_pos[r].data(), cs.upper_letter[r].data(),
                                      cs.upper_count[r]);
  dictionary_lines::read_charset_line(in, cs.lower_pos[r].data(), cs.lower_letter[r].data(),
                                      cs.lower_count[r]);
}

// Folds A to Z only; bytes from 128 up compare as they are, whatever the charset.
char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

void report_unreadable(const DictionaryProvider& from, const std::string& entry) {
  from.say("Can't open dictionary " + from.where(entry) + "\n");
}

}  // namespace

namespace dictionary_lines {

void skip_line(ByteSource& in) {
  int c;
  do c = in.get();
  while (c >= 32);
  if (c == 13) in.get();
}

// Appends a line's letters from position count on. Callers start count at 1, so a zero in pos
// means "not a letter of this pair": "xy" gets positions 1 and 2 and leaves count at 3. A space
// ends the line as a control byte does.
void read_charset_line(ByteSource& in, std::uint8_t* pos, std::uint8_t* letter, int& count) {
  for (;;) {
    const int c = in.get();
    if (c <= 32) {
      if (c == 13) in.get();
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

bool matches_ignoring_case(const std::string& pattern, const std::string& name) {
  // Greedy wildcard match with backtracking to the last star.
  std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && fold(pattern[p]) == fold(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      // Let the last star take one more byte of the name and retry what follows it. With "a*b" and
      // "abcb" the first b matches too early, and the retries end on the last one.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// The hash index keeps its old numbers here; find_word checks for empty words first, and load
// zeroes the index before refilling it.
void WordDictionary::release_word_table() {
  table.store = {};
  table.words = {};
  table.lengths = {};
  table.word_count = 0;
  table.limit_reached = false;
}

void WordDictionary::build_code_tables() {
  const int s = charset.charset_index;
  codes = CodeTable{};
  int rank = 0;
  for (int c = 0; c < 256; ++c) {
    // A byte from 128 up is a code unless the chosen pair has it as a lower-case letter, so the
    // charset must be read first. If 0x80 and 0x82 are letters, 0x81 gets rank 0 and 0x83 rank 1.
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

// Returns the word's number, or 0 when it is not in the dictionary.
int WordDictionary::find_word(const std::uint8_t* bytes, int length) const {
  // No stored word is longer than a length byte can say.
  if (table.index.empty() || table.words.empty() || length > kMaxWordLength) return 0;
  for (const std::uint32_t slot : probe_slots(dictionary_hash(bytes, length), length)) {
    const int n = table.index[slot];
    // Loading fills the first free slot of the three and never empties one, so a free slot proves
    // the word absent.
    if (n == 0) return 0;
    if (n <= table.max_words && table.lengths[n] == length && std::memcmp(table.text(n), bytes, length) == 0)
      return n;
  }
  return 0;
}

// Numbers words in file order from word_count on. The index must be zeroed, word_count at least 1
// and the code tables built before the call.
void WordDictionary::load_words(const std::uint8_t* next, const std::uint8_t* end) {
  // A local cursor stays in registers; a source's would be reloaded after every store into the tables.
  auto get = [&next, end] { return next != end ? *next++ : -1; };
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
      c = get();
      if (c <= 32) break;
      // Carries a letter over by its position: if 0xE9 is letter 1 of pair 0 and 0x82 is letter 1
      // of pair 5, the word is stored with 0x82. The equal counts checked in load ensure that the
      // position exists in pair 5.
      if (convert && cs.lower_pos[0][c] > 0) c = cs.lower_letter[5][cs.lower_pos[0][c]];
      if (length < kMaxWordLength)
        line[length++] = static_cast<std::uint8_t>(c);
      else
        too_long = true;
    }
    if (c == -1) return;  // a word the end of the file cut off is not loaded
    if (c == 13) get();
    if (too_long) continue;  // its length would not fit its length byte

    // A word that was not accepted leaves its place to the next one.
    if (!previous_accepted) t.store.resize(previous_offset);
    previous_offset = t.store.size();
    t.store.insert(t.store.end(), line, line + length);
    t.store.push_back(0);
    // Written before the word is accepted; word_count stays put if it is not, so the next word
    // overwrites both entries.
    t.lengths[t.word_count] = static_cast<std::uint8_t>(length);
    t.words[t.word_count] = static_cast<std::uint32_t>(previous_offset);

    previous_accepted = false;
    const auto slots = probe_slots(dictionary_hash(line, length), length);
    // A word is dropped if it is a duplicate or if other words hold all three of its slots.
    for (int k = 0; k < 3; ++k) {
      std::int32_t& slot = t.index[slots[k]];
      if (slot == 0) {
        slot = t.word_count++;
        previous_accepted = true;
        break;
      }
      if (t.lengths[slot] == length && std::memcmp(t.text(slot), line, length) == 0) break;  // duplicate
    }
    // Number kMaxWords fills the last entry of words and lengths; another word would be written
    // past their end.
    if (previous_accepted && t.word_count - 1 == kMaxWords) {
      --t.word_count;
      t.limit_reached = true;
      return;
    }
  }
}

// The order matters: charset pairs decide the code bytes and the letter conversion, so they are
// read and checked before the code tables are built, and the words come last. With choose false
// the caller's charset_index stands.
bool WordDictionary::load(const DictionaryProvider& from, const std::string& primary_entry,
                          const std::string& secondary_entry, bool choose) {
  release_word_table();
  table.index.assign(std::size_t{1} << kHashBits, 0);
  charset.clear_letters();
  charset.clear_counts();

  std::string primary = primary_entry;
  std::string secondary = secondary_entry;
  if (primary.empty() && secondary.empty()) {
    build_code_tables();
    return true;
  }
  // A secondary given alone is loaded as the primary.
  if (primary.empty()) std::swap(primary, secondary);

  std::vector<std::uint8_t> primary_bytes;
  if (!from.read(primary, primary_bytes)) {
    report_unreadable(from, primary);
    return false;
  }
  MemorySource p(primary_bytes.data(), primary_bytes.size());
  read_number_line(p);
  for (int r = 0; r < kCharsetPairs; ++r) {
    charset.upper_count[r] = 1;
    charset.lower_count[r] = 1;
    read_pair(p, charset, r);
  }
  // A count above 1 means that the pair-5 lower line has at least one letter.
  if (choose) charset.charset_index = charset.lower_count[5] > 1 ? 5 : 0;
  const int s = charset.charset_index;
  // Letters are matched across cases and pairs by position, so these lines must be equally long.
  if (charset.upper_count[0] != charset.lower_count[0] || charset.upper_count[s] != charset.lower_count[s] ||
      charset.lower_count[s] != charset.lower_count[0]) {
    return false;
  }

  try {
    table.store.reserve(primary_bytes.size() * 2);
  } catch (const std::exception&) {
    build_code_tables();  // no room for the words: every word is written literally
    return true;
  }
  // Number 0 marks a free slot in the index, so words start at 1.
  table.word_count = 1;

  std::vector<std::uint8_t> secondary_bytes;
  if (!secondary.empty() && !from.read(secondary, secondary_bytes)) {
    report_unreadable(from, secondary);
    return false;
  }
  MemorySource sec(secondary_bytes.data(), secondary_bytes.size());
  if (!secondary.empty()) {
    dictionary_lines::skip_line(sec);
    // Counts run on from the primary: if it had two letters in a pair, the first one here gets
    // position 3.
    for (int r = 0; r < kCharsetPairs; ++r) read_pair(sec, charset, r);
    const std::string where = from.where(secondary);
    if (charset.upper_count[0] != charset.lower_count[0]) {
      from.say("Bad the first charset in " + where + " (the 2nd and the 3rd line length are different)\n");
      return false;
    }
    if (charset.upper_count[s] != charset.lower_count[s] ||
        charset.lower_count[s] != charset.lower_count[0]) {
      from.say("Bad the second charset in " + where + " (the " + std::to_string(2 * s + 2) + "th and the " +
               std::to_string(2 * s + 3) + "th line length are different)\n");
      return false;
    }
  }

  try {
    build_code_tables();
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The secondary's words get the lower numbers, and a primary word that repeats one of them is
  // dropped.
  if (!secondary.empty()) load_words(sec.unread(), sec.end());
  load_words(p.unread(), p.end());

  // The forward transform of a pair-5 text treats only A to Z and a to z as letters.
  if (choose && charset.charset_index == 5) charset.clear_letters();
  return true;
}

// Collects the matching files' names and their first words in one common index. The charset passed
// in is working space: its lower-case tables are left as the last file read set them.
void DictionaryCatalog::discover(const DictionaryProvider& from, const std::string& pattern,
                                 CharsetTable& charset) {
  index.clear();
  names.clear();
  entries.clear();
  std::vector<std::uint8_t> bytes;
  for (const std::string& entry : from.entries()) {
    if (!matches_ignoring_case(pattern, entry)) continue;
    if (names.size() >= 255) break;  // the list holds 255 names; later matches are ignored
    if (!from.read(entry, bytes)) continue;
    MemorySource in(bytes.data(), bytes.size());

    std::string recorded;
    // Uses the letters in the charset before this file's own replace them, so the clearing below
    // must come after.
    for (const char ch : entry)
      recorded.push_back(static_cast<char>(charset.to_lower0(static_cast<std::uint8_t>(ch))));

    charset.lower_pos = {};
    charset.lower_letter = {};
    dictionary_lines::skip_line(in);
    for (int r = 0; r < kCharsetPairs; ++r) {
      dictionary_lines::skip_line(in);
      charset.lower_count[r] = 1;
      dictionary_lines::read_charset_line(in, charset.lower_pos[r].data(), charset.lower_letter[r].data(),
                                          charset.lower_count[r]);
    }
    // Only the first 250 words; here a space belongs to the word.
    for (int words = 0; words < 250; ++words) {
      std::string word;
      int c;
      while ((c = in.get()) >= 32) word.push_back(static_cast<char>(c));
      // A word cut off by the end of the file is not indexed, as in load_words.
      if (c == -1) break;
      if (c == 13) in.get();
      index.insert(std::move(word));
    }
    // names and entries grow together, so one position serves both: the lowered name and the name
    // to open.
    names.push_back(std::move(recorded));
    entries.push_back(entry);
  }
}

// Returns true even when nothing matches; entry then keeps the name as given, and it is load that
// reports a file it can't read.
bool find_named_dictionary(const DictionaryProvider& from, const std::string& name, std::string& entry) {
  entry = name;
  // A name from a stream never leads out of the directory.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    report_unreadable(from, name);
    return false;
  }
  for (const std::string& candidate : from.entries()) {
    // A candidate that does not open is passed over, so another spelling of the same name can
    // still be found.
    if (equal_ignoring_case(name, candidate) && from.opens(candidate)) {
      entry = candidate;
      break;
    }
  }
  return true;
}

}  // namespace zarvo

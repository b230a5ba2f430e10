/*
 * Turns the argument vector into a ParseResult and builds the usage, help and version texts. One
 * pass over the leading options fills in Options, refusing a bad value on the spot. What follows
 * is split into archive and names, and only then are options checked against one another, so their
 * order on the line doesn't matter for those checks. Nothing here prints or opens a file: a
 * refusal travels back as text, and run_program prints it and picks the exit status. Whether a
 * pack run creates or extracts is also left to run_command, which tries to open the archive.
 */
#include "cli/command_line.hpp"

#include <cstring>

#include "zarvo/archive.hpp"
#include "zarvo/version.hpp"

namespace zarvo::cli {

namespace {

// Shared by refused(), which appends it to its message, and help_text(), which opens with it, so
// one edit changes both. It must keep its final newline, since the help adds just one more for the
// blank line.
constexpr char kUsageLine[] =
    "usage: zarvo [-0..-9] [--plain | --solid | -b SIZE] [-j N] [--memory SIZE] archive [files or dirs...]\n"
    "       zarvo [-j N] [-C DIR] archive | zarvo -e [-C DIR] archive names...\n"
    "       zarvo -l archive | zarvo -t archive | zarvo --help\n";

// Blocks are held in memory while they are coded.
constexpr std::int64_t kMinBlock = kSmallestBlock;
// The limits come from the library, but "4K to 1G" is spelled out by hand in the -b refusal and in
// the help text; change all of them together.
constexpr std::int64_t kMaxBlock = kLargestBlock;

// The -j refusal prints this value, while the help text has its "1 to 256" as plain text that must
// be kept in step.
constexpr int kMaxThreads = kMaxWorkers;

// Gives the refusals a std::string, so that literals can be joined to it with +. Callers put "" in
// place of a missing value before calling.
std::string shown(const char* name) {
  return shown_name(name);
}

// Takes the nullptr that option_value returns when the command line ends, so a missing size and an
// unreadable one are refused by the same test.
std::optional<std::int64_t> parse_size(const char* text) {
  // The zarvo:: qualifier is needed: a plain parse_size here would name this function itself and
  // recurse without end.
  return text == nullptr ? std::nullopt : zarvo::parse_size(text);
}

// The option as the refusal shows it: control bytes and bytes of 128 and above as spaces.
std::string shown_option(const char* argument) {
  // Starts after the first dash because the refusal's text supplies it again: "--foo" is kept as
  // "-foo" and printed as "Bad option --foo".
  std::string shown;
  for (const char* p = argument + 1; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    shown.push_back(c < 32 || c >= 128 ? ' ' : static_cast<char>(c));
  }
  // Empty only for a lone "-" as the first argument; the space then keeps the refusal from reading
  // as if a name were joined to the dash.
  return shown.empty() ? " " : shown;
}

// The message must end in a newline, as the usage follows it directly. The options in the result
// are defaults, with kind still usage, so a caller has to look at refusal before kind or it would
// take this for a run without arguments.
ParseResult refused(std::string message) {
  ParseResult result;
  result.refusal = std::move(message) + kUsageLine;
  return result;
}

// Accepts plain decimal digits from 1 to kMaxThreads. The text must not be null; an empty one is
// refused by the first test, as are "0", "08" and "+4", so a result is never 0, which in Options
// means not given.
std::optional<int> thread_count(const char* text) {
  if (*text < '1' || *text > '9') return std::nullopt;
  int n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    n = n * 10 + (*p - '0');
    // Tested after each digit, not at the end: n is never above the limit when it is multiplied by
    // 10, so a long row of digits is refused before it can overflow an int.
    if (n > kMaxThreads) return std::nullopt;
  }
  return n;
}

// The value of an option given as "-xVALUE", "-x VALUE", "--name=VALUE" or "--name VALUE"; nullptr
// when the command line ends first.
const char* option_value(const char* a, std::size_t prefix, int argc, char** argv, int& i) {
  // An equals sign works after short options too: "-b=1M" and "-b1M" both give "1M". "-b=" gives
  // an empty string, not nullptr, so callers that need text check for both.
  if (a[prefix] == '=') return a + prefix + 1;
  if (a[prefix] != '\0') return a + prefix;
  // Moves the caller's i onto the value, so the loop's own ++i then steps past it: for "-b 1M" at
  // i = 1 this returns argv[2] and the loop goes on at 3. The next argument is taken whatever it
  // looks like: "-C -q" names the directory "-q".
  return i + 1 < argc ? argv[++i] : nullptr;
}

}  // namespace

// Returns in one of three ways: with refusal set, with usage_on_stdout set, or with options for
// the caller to act on. When an option that carries a value or a kind is repeated, the last one
// counts: "-l -t" tests.
ParseResult parse_command_line(int argc, char** argv) {
  ParseResult result;
  Options& o = result.options;
  // Leaves kind at its default, usage, which run_program answers with the short text and status 0.
  // It also guards the reads of argv[1] below.
  if (argc < 2) return result;
  // From here on there are arguments, so pack is assumed until -l, -t, help or version replaces
  // it. Extracting has no kind of its own: it stays pack, too.
  o.kind = RunKind::pack;
  int i = 1;
  // Ends at the first argument without a leading dash, which becomes the archive name; later ones
  // are names even if they begin with a dash. An empty argument ends it as well, and is refused
  // below as an archive name.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char* a = argv[i];
    // After an option, "-" is the archive on standard output or input; first, it stays a bad option.
    if (i > 1 && std::strcmp(a, "-") == 0) break;
    // Answers at once, without looking at the rest: "--help -Z" prints the help, while "-Z --help"
    // is refused because -Z is met first.
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      o.kind = RunKind::help;
      return result;
    }
    if (std::strcmp(a, "--version") == 0) {
      o.kind = RunKind::version;
      return result;
    }
    if (std::strcmp(a, "--stdout") == 0) {
      o.archive_to_stdout = true;
    } else if (std::strcmp(a, "--stdin") == 0) {
      o.archive_from_stdin = true;
    } else if (std::strcmp(a, "--plain") == 0) {
      o.plain = true;
    } else if (std::strcmp(a, "--solid") == 0) {
      o.solid = true;
    } else if (std::strcmp(a, "--no-recreate") == 0) {
      o.recreate = false;
    } else if (std::strcmp(a, "-O") == 0 || std::strcmp(a, "--to-stdout") == 0) {
      o.to_stdout = true;
    } else if (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0) {
      o.quiet = true;
    } else if (std::strcmp(a, "-v") == 0 || std::strcmp(a, "--verbose") == 0) {
      o.verbose = true;
    } else if (std::strcmp(a, "-e") == 0 || std::strcmp(a, "--extract") == 0) {
      o.selected = true;
    } else if (std::strncmp(a, "-b", 2) == 0 || std::strncmp(a, "--block-size", 12) == 0) {
      // The prefix comparison lets attached values through, so the length of the matched spelling
      // has to be passed on: 2 for "-b", 12 for "--block-size". The second character tells them
      // apart.
      const char* text = option_value(a, a[1] == 'b' ? 2 : 12, argc, argv, i);
      const std::optional<std::int64_t> size = parse_size(text);
      // The empty optional has to be tested first, as *size may be read only when there is a
      // value. The bounds themselves are accepted.
      if (!size || *size < kMinBlock || *size > kMaxBlock)
        return refused("Bad block size " + shown(text ? text : "") + " (use 4K to 1G)\n");
      o.block_size = *size;
    } else if (std::strncmp(a, "--memory", 8) == 0) {
      const char* text = option_value(a, 8, argc, argv, i);
      const std::optional<std::int64_t> size = parse_size(text);
      // Zero is refused because Options uses it for "not given". There is no upper limit here.
      if (!size || *size == 0) return refused("Bad memory size " + shown(text ? text : "") + "\n");
      o.memory = *size;
    } else if (std::strncmp(a, "--stdin-name", 12) == 0) {
      const char* name = option_value(a, 12, argc, argv, i);
      // An empty name can't be let through: run_command reads an empty stdin_name as the option
      // not being there. "--stdin" above is compared whole, so it doesn't catch this longer
      // option.
      if (name == nullptr || *name == '\0') return refused("--stdin-name needs the name of the entry\n");
      o.stdin_name = name;
    } else if (std::strncmp(a, "-C", 2) == 0) {
      const char* dir = option_value(a, 2, argc, argv, i);
      // As with the entry name, an empty directory stands for no -C at all in Options.
      if (dir == nullptr || *dir == '\0') return refused("-C needs a directory\n");
      o.directory = dir;
    } else if (std::strcmp(a, "-l") == 0) {
      o.kind = RunKind::list;
    } else if (std::strcmp(a, "-t") == 0) {
      o.kind = RunKind::test;
    } else if (std::strncmp(a, "-j", 2) == 0) {
      // Doesn't use option_value: a missing count becomes "", since thread_count reads its first
      // character without a null check. "-j4" and "-j 4" work, but "-j=4" hands over "=4" and is
      // refused.
      const char* count = a[2] != '\0' ? a + 2 : (i + 1 < argc ? argv[++i] : "");
      const std::optional<int> n = thread_count(count);
      if (!n) {
        return refused("Bad thread count -j " + shown(count) + " (use 1 to " + std::to_string(kMaxThreads) +
                       ")\n");
      }
      o.threads = *n;
    } else if (a[1] >= '0' && a[1] <= '9' && a[2] == '\0') {
      // Kept as the character, '6' for -6; run_command subtracts '0' to get the number. Just one
      // digit fits, so "-10" falls through to the refusal below.
      o.level = a[1];
    } else {
      return refused("Bad option -" + shown_option(a) + " (use -0 to -9)\n");
    }
  }
  if (o.archive_to_stdout || o.archive_from_stdin) {
    if (o.archive_to_stdout && o.archive_from_stdin)
      return refused("--stdout packs and --stdin reads: one archive takes one of them\n");
    // The archive is named by the option: what follows are the names to pack or to extract.
    o.archive = "-";
    o.archive_on_stdio = true;
    // Starts at i, not i + 1, as there is no archive name to skip: "zarvo -4 --stdout a b" stops
    // at i = 3 and packs a and b. With nothing left the range is empty.
    o.names.assign(argv + i, argv + argc);
    // An entry from --stdin-name is enough by itself. With neither, run_command would go on to
    // read a list of names from standard input.
    if (o.archive_to_stdout && o.names.empty() && o.stdin_name.empty())
      return refused("--stdout writes a new archive: it needs the names of the files to pack\n");
    // A kind other than pack can only be list or test here, because help and version have already
    // returned.
    if (o.archive_to_stdout && (o.kind != RunKind::pack || o.selected || o.to_stdout || !o.directory.empty()))
      return refused("--stdout writes a new archive: it takes neither -l, -t, -e, -O nor -C\n");
  } else {
    // Returns ahead of the checks between options, so "zarvo -q -v" gets the usage text and status
    // 1, not the refusal for that pair.
    if (i >= argc) {  // options and no archive name
      result.usage_on_stdout = true;
      return result;
    }
    o.archive = argv[i];
    // A "-" gets this far only through the break in the loop. A file of that name can still be
    // given as "./-".
    o.archive_on_stdio = i > 1 && o.archive == "-";
    // Caught here, before a whole pack is done for a name that cannot be created.
    if (o.archive.empty()) return refused("Empty archive name\n");
    // Skips the archive name: in "zarvo -6 a.zv x y" i is 2, and the names are x and y.
    o.names.assign(argv + i + 1, argv + argc);
  }
  // From here on the checks apply to both branches, so "--stdin -l x" is refused just like "-l
  // a.zv x".
  if ((o.kind == RunKind::list || o.kind == RunKind::test) && !o.names.empty()) {
    return refused(std::string(o.kind == RunKind::list ? "-l" : "-t") + " takes the archive name alone\n");
  }
  // Together with the check above this also rules out -e with -l or -t: with names those refuse,
  // without names -e does. Past this point selected implies kind pack.
  if (o.selected && o.names.empty()) return refused("-e needs the names of the entries to extract\n");
  if (o.plain && (o.solid || o.block_size != 0))
    return refused("--plain writes one stream: it takes neither --solid nor -b\n");
  if (o.solid && o.block_size != 0) return refused("--solid writes one stream: it takes no -b\n");
  if (o.quiet && o.verbose) return refused("-q prints no entries: it takes no -v\n");
  // -e is allowed beside -O, and picks which entries are written. Whether there is an archive to
  // extract from is not known yet; run_command fails if it finds none.
  if (o.to_stdout && (o.kind != RunKind::pack || !o.directory.empty()))
    return refused("-O writes what it extracts to standard output: it takes neither -l, -t nor -C\n");
  return result;
}

// Used for a run without arguments and for options without an archive name; just the exit status
// differs. The default level is written out here and in the help text, and both must agree with
// the initial value of Options::level.
std::string short_usage() {
  return "zarvo archiver\n"
         "\n"
         "To compress:\n"
         "  zarvo -level archive files... (archive will be created)\n"
         "  zarvo --plain -level archive files... (without the integrity record)\n"
         "or (Windows):\n"
         "  dir/b | zarvo archive  (file names read from input)\n"
         "\n"
         "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB)\n"
         "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB)\n"
         "level -4 is default\n"
         "\n"
         "To extract or compare:\n"
         "  zarvo archive  (extracts to stored names)\n"
         "\n"
         "To view contents: more < archive\n"
         "\n";
}

// The std::string comes first because two character arrays can't be added; the literals after it
// are merged into one by the compiler. Keep the whole text below 65536 bytes: main gives stdout a
// buffer of that size so the help fits in it at once and a failed write is still reported with its
// errno.
std::string help_text() {
  return std::string(kUsageLine) +
         "\n"
         "Packs files into a context-mixing archive, or extracts and compares the files of one.\n"
         "\n"
         "  zarvo [options] archive files...  create archive from the files; a directory adds the regular\n"
         "                                    files under it, in sorted order (symbolic links met inside\n"
         "                                    are skipped)\n"
         "  ls | zarvo [options] archive      create archive from the names on standard input, one a line,\n"
         "                                    up to a blank line\n"
         "  zarvo archive                     when archive exists: extract the files it holds that are\n"
         "                                    missing, compare the ones present (never overwritten)\n"
         "  zarvo -e archive names...         the same for the named entries and directories only\n"
         "  zarvo -l archive                  list sizes, types and names from the file list, and the total\n"
         "  zarvo -t archive                  decode and verify everything, write nothing; status 1 on "
         "damage\n"
         "                                    (a plain archive has no check values: it is only decoded)\n"
         "\n"
         "Options:\n"
         "  -0 ... -9   level (default -4): -0 stores, -1 to -3 are faster, -4 to -9 compress better\n"
         "  --plain     the plain archive form: one stream, no integrity record, files classified as by\n"
         "              earlier releases (only \"MZ\" marks an executable).\n"
         "              Only the other forms detect damage: a damaged plain archive can give wrong files\n"
         "              unnoticed\n"
         "  --solid     one coded stream on one core: the smallest archive, the slowest run\n"
         "  --no-recreate  pack deflate streams as they are. By default, at levels -1 to -9 in the\n"
         "              block form, the streams of gzip files (.gz, .tgz), zip-based files (zip, jar,\n"
         "              docx, odt, epub, whl, apk) and PDF are packed inflated, with the parameters that\n"
         "              deflate them again byte for byte, where such parameters are found; a stream is\n"
         "              kept as it is when it inflates to more than 64 times its size plus 64 KB or to\n"
         "              more than 256 MB, and a file past 256 MB is not looked into. --plain and --solid\n"
         "              re-create nothing. Such archives need this release or a later one to be read\n"
         "  JPEG photos (baseline and progressive, up to 64 MB) are coded in the block form at levels\n"
         "              -1 to -9 by a model of their own, each in a block of its own, losslessly: the\n"
         "              photo's own bits, predicted from the coefficients around each one. A baseline\n"
         "              photo of two block sizes or more is cut at rows of its picture into pieces of\n"
         "              about the block size (at least 64K), which code on as many cores (this release\n"
         "              or a later one reads them)\n"
         "  PNG images whose IDAT stream is re-created (with --no-recreate, none) are coded in the\n"
         "              block form at levels -4 to -9 by a pixel model, each in a block of its own: the\n"
         "              scan lines inflated (up to 64 MB), unfiltered and predicted from the pixels to the\n"
         "              left and above; other depths than 8 bits and interlaced images by their bytes\n"
         "  -b SIZE, --block-size SIZE\n"
         "              block size (4K to 1G; K, M, G are 1024-based): the files are coded as\n"
         "              independent blocks of about SIZE bytes, each on a core of its own. Default by\n"
         "              level: -0 16M, -1 to -4 1.5M, -5 -6 2M, -7 to -9 4M. Input that fits in one\n"
         "              block makes the one-stream default form. Smaller blocks keep more cores busy,\n"
         "              larger ones compress better\n"
         "  -j N        workers, 1 to 256 (also ZARVO_THREADS); default: the CPUs this process may use,\n"
         "              as many as fit in the memory budget. An archive never depends on it\n"
         "  --memory SIZE  memory budget for the workers' engines and blocks (also ZARVO_MEMORY); default\n"
         "              half of the physical memory. Each worker takes the level's memory below and two\n"
         "              blocks, and the warm state one more: a budget too small for one worker is refused\n"
         "  -e, --extract\n"
         "              extract or compare only the entries named after the archive (a directory names\n"
         "              all below it); in the block form only the blocks that hold them are decoded.\n"
         "              Names match as typed: a.zv linux/a.h finds ./linux/a.h and the other way round,\n"
         "              and linux/ is the directory linux\n"
         "  -C DIR      extract and compare relative to DIR\n"
         "  --stdin-name NAME\n"
         "              pack standard input as an entry named NAME, besides the names given (tar cf - src\n"
         "              | zarvo -4 --stdin-name src.tar src.zv); it is copied to an unnamed temporary file\n"
         "              first, as its size is known only at its end, so it takes disk as large as it is\n"
         "  -O, --to-stdout\n"
         "              extract to standard output instead of files, each entry (or each one -e names)\n"
         "              after the other, each only once its check values passed (held in a temporary\n"
         "              file till then; a plain archive's till its stream's end); the entries' lines go\n"
         "              to standard error\n"
         "  -           after an option, the archive is standard output or input: packing the names\n"
         "              given writes it to standard output (the entries' lines go to standard error;\n"
         "              a terminal is refused), and without names it is read from standard input:\n"
         "              an archive of 32 files or more (the compact layout) as it comes, each entry\n"
         "              written once the checks that come before or with its last block passed; any\n"
         "              other is copied whole to a temporary file first so that nothing is written\n"
         "              before the record at its end is checked (it takes disk as large as the archive):\n"
         "              zarvo -4 - dir | ssh host 'cat > dir.zv';  cat a.zv | zarvo -t -;\n"
         "              cat a.zv | zarvo -C out -. A lone - first is refused, as it always was\n"
         "  --stdout    the archive is standard output: the names after the options are packed into\n"
         "              it (zarvo -4 --stdout dir | ssh host 'cat > dir.zv')\n"
         "  --stdin     the archive is standard input: extracted, or with -l, -t, -e as they say\n"
         "              (cat a.zv | zarvo --stdin;  cat a.zv | zarvo -e --stdin dir/a.h)\n"
         "  -q, --quiet no per-entry lines and no summary; notes and errors still go to standard error,\n"
         "              and so does a difference found comparing (\"NAME: differs from the archive\").\n"
         "              -l lists all the same\n"
         "  -v, --verbose\n"
         "              after each entry's line, packing, extracting, comparing or testing, a line with\n"
         "              what -l shows of it: two spaces, its type and, in the block form, its blocks\n"
         "              (\"  text, block 0\", \"  plain, blocks 1-3\"); not with -q\n"
         "  -h, --help  this text\n"
         "  --version   the version\n"
         "\n"
         "Memory by level (peak resident size packing 1 MB of English text with --solid):\n"
         "  -0 12 MB   -1 48 MB   -2 53 MB   -3 63 MB   -4 152 MB\n"
         "  -5 255 MB  -6 462 MB  -7 871 MB  -8 1700 MB -9 3340 MB\n"
         "The block form takes about that much again for each worker. Extracting takes what packing\n"
         "takes at the archive's level. A worker coding a JPEG takes 64 MB for its model, the photo,\n"
         "and for a progressive photo two bytes a coefficient (51 MB for 13 megapixels at 4:2:2).\n"
         "A worker coding a PNG takes up to 32 MB for its model and three times the inflated image.\n"
         "Levels -5 to -9 keep their trained state in $XDG_CACHE_HOME/zarvo (~/.cache/zarvo), made by\n"
         "the first run: 266 MB at -5, 499 MB, 964 MB, 1.9 GB, 3.8 GB at -9 (ZARVO_CACHE=0: none).\n"
         "\n"
         "Examples:\n"
         "  zarvo -6 docs.zrv README.md notes/     pack a file and a directory at level 6\n"
         "  ls *.c | zarvo sources.zrv             pack the names read from standard input\n"
         "  zarvo -l docs.zrv                      list what docs.zrv holds\n"
         "  zarvo docs.zrv                         extract (or compare with the files present)\n"
         "\n"
         "Exit status: 0 on success, 1 on any error or damage, 128+N when ended by signal N (after\n"
         "\"interrupted\"; the files not yet complete are removed). A damaged block costs only the\n"
         "entries with bytes in it: the others are still extracted, and the run ends with status 1.\n"
         "\n"
         "Library: what this program does, programs of your own can do through libzarvo (shared and\n"
         "static; headers <zarvo/zarvo.hpp>, `pkg-config --cflags --libs zarvo` or CMake's\n"
         "find_package(zarvo)); see the manual page's LIBRARY section.\n";
}

// Carries its own newline, because run_program prints it with fputs, which adds none.
std::string version_text() {
  return std::string("zarvo ") + kVersion + "\n";
}

}  // namespace zarvo::cli

#include "app/options.hpp"

#include <cstdio>
#include <cstring>

#ifndef ZARVO_VERSION
#define ZARVO_VERSION "0.0.0"
#endif

namespace zarvo {

namespace {

constexpr char kUsageLine[] =
    "usage: zarvo [-0..-9] [--plain] [-j N] archive [files or directories...]\n"
    "       zarvo -l archive | zarvo -t archive | zarvo --help\n";

constexpr int kMaxThreads = 256;

// The option as the refusal shows it: control bytes and bytes of 128 and above as spaces.
std::string shown_option(const char* argument) {
  std::string shown;
  for (const char* p = argument + 1; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    shown.push_back(c < 32 || c >= 128 ? ' ' : static_cast<char>(c));
  }
  return shown.empty() ? " " : shown;
}

ParseResult refused(std::string message) {
  ParseResult result;
  result.refusal = std::move(message) + kUsageLine;
  return result;
}

std::optional<int> thread_count(const char* text) {
  if (*text < '1' || *text > '9') return std::nullopt;
  int n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    n = n * 10 + (*p - '0');
    if (n > kMaxThreads) return std::nullopt;
  }
  return n;
}

}  // namespace

ParseResult parse_command_line(int argc, char** argv) {
  ParseResult result;
  Options& o = result.options;
  if (argc < 2) return result;
  o.kind = RunKind::pack;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      o.kind = RunKind::help;
      return result;
    }
    if (std::strcmp(a, "--version") == 0) {
      o.kind = RunKind::version;
      return result;
    }
    if (std::strcmp(a, "--plain") == 0) {
      o.plain = true;
    } else if (std::strcmp(a, "-l") == 0) {
      o.kind = RunKind::list;
    } else if (std::strcmp(a, "-t") == 0) {
      o.kind = RunKind::test;
    } else if (std::strncmp(a, "-j", 2) == 0) {
      const char* count = a[2] != '\0' ? a + 2 : (i + 1 < argc ? argv[++i] : "");
      const std::optional<int> n = thread_count(count);
      if (!n) {
        return refused(std::string("Bad thread count -j ") + count + " (use 1 to " +
                       std::to_string(kMaxThreads) + ")\n");
      }
      o.threads = *n;
    } else if (a[1] >= '0' && a[1] <= '9' && a[2] == '\0') {
      o.level = a[1];
    } else {
      return refused("Bad option -" + shown_option(a) + " (use -0 to -9)\n");
    }
  }
  if (i >= argc) {  // options and no archive name
    result.usage_on_stdout = true;
    return result;
  }
  o.archive = argv[i];
  o.names.assign(argv + i + 1, argv + argc);
  if ((o.kind == RunKind::list || o.kind == RunKind::test) && !o.names.empty()) {
    return refused(std::string(o.kind == RunKind::list ? "-l" : "-t") + " takes the archive name alone\n");
  }
  return result;
}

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
         "  zarvo -l archive                  list sizes, types and names from the file list, and the total\n"
         "  zarvo -t archive                  decode and verify everything, write nothing; status 1 on "
         "damage\n"
         "\n"
         "Options:\n"
         "  -0 ... -9   level (default -4): -0 stores, -1 to -3 are faster, -4 to -9 compress better\n"
         "  --plain     the plain archive form: no integrity record, files classified as by earlier\n"
         "              releases (only \"MZ\" marks an executable); give it before the level\n"
         "  -j N        use N threads (also ZARVO_THREADS)\n"
         "  -h, --help  this text\n"
         "  --version   the version\n"
         "\n"
         "Memory by level (peak resident size packing 1 MB of English text):\n"
         "  -0 12 MB   -1 48 MB   -2 53 MB   -3 63 MB   -4 152 MB\n"
         "  -5 255 MB  -6 462 MB  -7 871 MB  -8 1700 MB -9 3340 MB\n"
         "Extracting takes the same memory as packing at the archive's level.\n"
         "\n"
         "Examples:\n"
         "  zarvo -6 docs.zrv README.md notes/     pack a file and a directory at level 6\n"
         "  ls *.c | zarvo sources.zrv             pack the names read from standard input\n"
         "  zarvo -l docs.zrv                      list what docs.zrv holds\n"
         "  zarvo docs.zrv                         extract (or compare with the files present)\n"
         "\n"
         "Exit status: 0 on success, 1 on any error or damage.\n";
}

std::string version_text() {
  return std::string("zarvo ") + ZARVO_VERSION + "\n";
}

}  // namespace zarvo

// A first program on libzarvo: packs a directory into an archive, lists the archive and extracts it into
// another directory.
//
//   c++ pack_and_extract.cpp $(pkg-config --cflags --libs zarvo) -o pack_and_extract
//   ./pack_and_extract DIR ARCHIVE OUT [DATA_DIR]
//
// DATA_DIR is where the library's data files are (the installed share/zarvo is found without it).
#include <cstdio>
#include <string>

#include "zarvo/zarvo.hpp"

namespace {

// The library never prints: a job's text, worded as the zarvo program prints it, comes here.
class Print : public zarvo::Reporter {
 public:
  void text(std::string_view piece) override { std::fwrite(piece.data(), 1, piece.size(), stdout); }
  void note(std::string_view line) override { std::fwrite(line.data(), 1, line.size(), stderr); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DIR ARCHIVE OUT [DATA_DIR]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1], archive_path = argv[2], out = argv[3];
  Print print;
  try {
    zarvo::PackOptions options;
    options.level = 2;  // fast; 4 is the default
    options.reporter = &print;
    if (argc > 4) options.data_directory = argv[4];
    // The directory's files, under the names they have below the working directory.
    if (zarvo::pack({dir}, {}, archive_path, options).failed) return 1;

    zarvo::Archive archive = zarvo::Archive::open(archive_path);
    for (const zarvo::EntryInfo& entry : archive.entries())
      std::printf("%s: %lld bytes, %s\n", entry.name.c_str(), static_cast<long long>(entry.size),
                  entry.type.c_str());

    zarvo::ExtractOptions extract;
    extract.directory = out;  // must exist; files already there are compared, never overwritten
    extract.data_directory = options.data_directory;
    extract.reporter = &print;
    return archive.extract(extract).failed ? 1 : 0;
  } catch (const zarvo::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

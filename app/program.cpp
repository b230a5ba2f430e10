#include "app/program.hpp"

#include <cerrno>
#include <optional>

#include "app/file_access.hpp"
#include "app/lister.hpp"
#include "app/packer.hpp"
#include "app/pending_file.hpp"
#include "app/unpacker.hpp"
#include "archive/archive_reader.hpp"
#include "base/errors.hpp"
#include "base/shown_name.hpp"

namespace zarvo {

int run_program(int argc, char** argv, RunSettings settings) {
  const ParseResult parsed = parse_command_line(argc, argv);
  Output out;
  if (parsed.refusal) {
    out.error_text(*parsed.refusal);
    return kFailureStatus;
  }
  switch (parsed.options.kind) {
    case RunKind::usage:
      out.print("%s", short_usage().c_str());
      return 0;
    case RunKind::help:
      out.print("%s", help_text().c_str());
      return 0;
    case RunKind::version:
      out.print("%s", version_text().c_str());
      return 0;
    default:
      break;
  }
  if (parsed.usage_on_stdout) {  // options and no archive name
    out.print("%s", short_usage().c_str());
    return kFailureStatus;
  }
  return run_command(parsed.options, settings);
}

int run_command(const Options& command, RunSettings settings) {
  remove_pending_files_on_signals();
  Run run(command, settings);
  // "-" after an option: packing the names given writes the archive to standard output; without names
  // it is read from standard input.
  const bool to_stdout = command.archive_on_stdio &&
                         (!command.names.empty() || !command.stdin_name.empty()) && !command.selected &&
                         command.kind == RunKind::pack && command.directory.empty();
  const bool from_stdin = command.archive_on_stdio && !to_stdout;
  const std::string name = to_stdout ? "standard output" : from_stdin ? "standard input" : command.archive;
  std::optional<ArchiveFile> file;
  if (from_stdin) {
    file.emplace(ArchiveFile::from_standard_input());
  } else if (!to_stdout) {
    if (std::optional<ArchiveFile> opened = ArchiveFile::open(name)) file.emplace(std::move(*opened));
  }
  // -e and -C read an archive; packing the names after a mistyped one would be a surprise.
  if (file && !command.stdin_name.empty())
    throw FatalError(shown(name) + ": the archive exists: --stdin-name packs a new one");
  if (!file && command.to_stdout)
    throw FatalError(open_failure(shown(name), ENOENT) + " (-O extracts from an archive)");
  if (!file && command.selected)
    throw FatalError(open_failure(shown(name), ENOENT) + " (-e extracts from an archive)");
  if (!command.directory.empty()) {
    if (!file) throw FatalError(open_failure(shown(name), ENOENT) + " (-C extracts from an archive)");
    run.enter_base_directory();
  }
  if (file) {
    if (command.to_stdout) run.out.lines_to_standard_error();
    ArchiveReader reader(file->input(), name);
    // Listing reads the block heads front to back and needs no more; unpacking from a pipe decodes as
    // it reads.
    reader.pipe = file->sequential();
    reader.sequential = reader.pipe && command.kind != RunKind::list;
    if (command.kind == RunKind::list) {
      list_archive(run, reader);
    } else {
      Unpacker(run, reader).unpack();
    }
  } else {
    if (command.kind == RunKind::list || command.kind == RunKind::test)
      throw FatalError(open_failure(shown(name), ENOENT));
    // Blocks unless one stream is asked for; a run that makes one block writes the one-stream form.
    const ArchiveForm form = command.plain   ? ArchiveForm::plain
                             : command.solid ? ArchiveForm::one_stream
                                             : ArchiveForm::blocks;
    if (to_stdout) run.out.lines_to_standard_error();
    Packer(run, name, form, to_stdout).pack();
  }
  return run.has_failed() ? kFailureStatus : 0;
}

}  // namespace zarvo

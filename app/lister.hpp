// -l: the list and, where the archive tells it without decoding, each entry's type and blocks. What the
// data must satisfy (the record, in the default and block forms) is checked after the list is shown.
#pragma once

#include "app/run.hpp"
#include "archive/archive_reader.hpp"

namespace zarvo {

void list_archive(Run& run, ArchiveReader& archive);

}  // namespace zarvo

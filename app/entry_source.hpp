// Where an unpacking run takes the entry stream from: one coded stream decoded in order, or blocks
// decoded on workers a few ahead. The unpacker reads every entry the same way from either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_reader.hpp"
#include "base/byte_stream.hpp"
#include "coding/engine.hpp"
#include "coding/engine_template.hpp"

namespace zarvo {

class EntrySource {
 public:
  virtual ~EntrySource() = default;
  // Entry i's bytes, its type byte first; entries are opened in ascending order. Nothing when they are
  // known to be lost (they lie in a block that fails its check value).
  virtual ByteSource* open(std::size_t i) = 0;
  // Whether an entry not asked for must still be decoded to reach the ones after it.
  virtual bool decodes_every_entry() const = 0;
  // Whether the coded data ended where the writer ended it; reached_end: every entry was decoded. Only
  // then does the end of one stream show.
  virtual bool ends_whole(bool reached_end) = 0;
  // The coder's reads so far, past the archive's end included, when entries must wait for the end of a
  // plain archive's stream to show they are whole: bytes added after the stream or cut from it change
  // what the last few bits decode to.
  virtual std::optional<std::int64_t> reads_for_holding() const { return std::nullopt; }
  // Coded bytes decoded, for the summary of a run that decodes only some entries.
  virtual std::int64_t coded_bytes_read() const = 0;
  virtual std::int64_t engines_peak() const { return 0; }
  // The archive's length, when only reading it showed it (a pipe).
  virtual std::optional<std::int64_t> archive_length() const { return std::nullopt; }
};

// The one stream of archive, decoded by engine.
// Decodes one block of the block form by the coder its record names: the engine's, or the JPEG or PNG
// model's for a block holding one such entry, whose type byte is the block's kind. False when the block
// is not what its encoder wrote.
bool decode_block_of(const EngineTemplate& warm, Engine& engine, BlockCoder coder, const std::uint8_t* coded,
                     std::size_t size, std::size_t raw_length, std::vector<std::uint8_t>& raw);

std::unique_ptr<EntrySource> make_stream_source(Engine& engine, const ArchiveReader& archive);

// The blocks of archive that hold the wanted entries, each checked against its check value before any
// entry in it is begun and decoded from the warm engine on up to workers threads.
std::unique_ptr<EntrySource> make_block_source(Engine& warm, const ArchiveReader& archive,
                                               const std::vector<bool>& wanted, int workers);

// The compact layout read front to back (archive.reads_as_it_goes()): each block's head, which gives
// the record fields of the entries that end in it (filled into archive.entries as they come, before
// those entries' last bytes are given) and the dictionaries they need (handed to check_dictionaries,
// which throws when they are not the ones here), then its coded bytes, checked, decoded on up to
// workers threads a few blocks ahead; only the blocks that hold a wanted entry are decoded, the others
// checked as they pass. A head that is cut or fails its check ends the run as a damaged archive once the
// entries before it are done.
std::unique_ptr<EntrySource> make_sequential_source(
    Engine& warm, ArchiveReader& archive, const std::vector<bool>& wanted, int workers,
    std::function<void(const std::vector<DictionaryRecord>&)> check_dictionaries);

}  // namespace zarvo

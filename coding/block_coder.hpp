// One block of the entry stream coded on its own: an engine started from the warm template codes the
// block's bytes and is flushed, so the block shares nothing with the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "coding/engine_template.hpp"

namespace zarvo {

// Codes raw into coded. coded_at[i] is the coded size once the first marks[i] bytes were coded (marks
// ascending), so that a report can say what each entry cost.
void encode_block(const EngineTemplate& warm, Engine& engine, const std::uint8_t* raw, std::size_t size,
                  const std::vector<std::int64_t>& marks, std::string& coded,
                  std::vector<std::int64_t>& coded_at);

// Decodes raw_size bytes of coded into raw. False when the block is not what the encoder wrote: it ends
// too soon or has bytes left over.
bool decode_block(const EngineTemplate& warm, Engine& engine, const std::uint8_t* coded, std::size_t size,
                  std::size_t raw_size, std::vector<std::uint8_t>& raw);

}  // namespace zarvo

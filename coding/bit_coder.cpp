/*
 * Ties the templated arithmetic coder to an engine: both constructors pass it a pointer to the
 * engine and the engine's level, so the engine must outlive the coder.
 */
#include "coding/bit_coder.hpp"

#include <cstring>

#include "base/errors.hpp"
#include "coding/entry_stream.hpp"

namespace zarvo {

void raise_truncated_archive(const std::string& name) {
  throw FatalError("Archive " + name + " is truncated");
}

void raise_stream_error(const std::string& name, int error_number) {
  throw FatalError(open_failure(name, error_number));
}

BitCoder::BitCoder(Engine& engine, ByteSink& out, std::string name)
    : ArithmeticCoder<EnginePredictor>(EnginePredictor{&engine}, engine.core.state.level, out,
                                       std::move(name)) {}

BitCoder::BitCoder(Engine& engine, ByteSource& in, std::string name)
    : ArithmeticCoder<EnginePredictor>(EnginePredictor{&engine}, engine.core.state.level, in,
                                       std::move(name)) {}

// Above level 0 the coded bytes depend on the bits before them, so one already put cannot be
// patched alone.
void EncodingSink::overwrite(std::int64_t, const std::uint8_t*, int) {
  throw FatalError("internal error: a coded entry stream cannot be rewritten");
}

}  // namespace zarvo

#include "coding/bit_coder.hpp"

#include <cstring>

#include "base/errors.hpp"

namespace zarvo {

void raise_truncated_archive(const std::string& name) {
  throw FatalError("Archive " + name + " is truncated");
}

void raise_stream_error(const std::string& name, int error_number) {
  throw FatalError(open_failure(name, error_number));
}

BitCoder::BitCoder(Engine& engine, CoderMode mode, std::FILE* archive, std::string archive_name)
    : ArithmeticCoder<EnginePredictor>(EnginePredictor{&engine}, engine.core.state.level, mode, archive,
                                       std::move(archive_name)) {}

}  // namespace zarvo

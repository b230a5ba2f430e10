// The forward transform: text into a stream of a header naming the dictionary, then literal bytes,
// escapes, capitalisation marks and word codes.
#pragma once

#include "base/byte_stream.hpp"
#include "wrt/word_transform.hpp"

namespace zarvo {

// Writes the stream of the whole of text with the dictionaries selected from the catalog, reading and
// updating the state the run's previous stream left. A dictionary that fails to load leaves the stream
// at its first six bytes, which no inverse takes for a stream.
void forward_transform(const WordDictionaries& dictionaries, const DictionarySelection& selection,
                       TransformState& state, ByteSource& text, ByteSink& stream);

}  // namespace zarvo

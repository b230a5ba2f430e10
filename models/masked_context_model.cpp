/*
 * Coarsens recent history so that similar byte sequences share statistics, and feeds nine small
 * contexts to direct predictors. At each byte boundary start_byte computes all the values and
 * hands them on by position; update then adds the inputs for each bit. The lexical model's
 * start_byte must run first, because letter_mask, sentence_words and column come from what it
 * publishes.
 */
#include "models/masked_context_model.hpp"

namespace zarvo {

MaskedContextValues masked_context_values(const ModelState& s, const CrossModelState& cross) {
  using u32 = std::uint32_t;
  const u32 l = s.last4;
  const u32 e = cross.echo_history;
  const u32 lm = cross.letter_mask;
  const u32 ch = s.class_history;
  const u32 b1 = static_cast<u32>(s.byte1);
  MaskedContextValues v;
  // From the second to the fifth value the addend falls into bits the mask cleared: in the second,
  // a low byte of 0x74 becomes 0x70, then 0x71.
  v.slot = {lm & 0x1FFFF,         (l & 0xF0F0F0F0) + 1, (e & 0xF8F8F8) + 2,
            (e & 0xF8F8F8F8) + 3, (e & 0xE0E0E0) + 4,   (e & 0x80F0F0FF) + 6};
  // The sixth value packs three fields without overlap: bits 0-3 from b1, 4-5 from ch and 6-7 from
  // lm, at most 255.
  v.direct = {b1,
              static_cast<u32>(s.byte2),
              static_cast<u32>(s.byte3),
              static_cast<u32>(s.byte4),
              lm & 0x7F,
              (b1 >> 4) + 4 * (ch & 12) + 16 * (lm & 12),
              ch & 0xF,
              (ch & 3) == 1 ? static_cast<u32>(cross.sentence_words) : 0,
              b1 == 32 ? static_cast<u32>(cross.column) : 0};
  return v;
}

MaskedContextModel::MaskedContextModel(Core& core)
    : core_(core),
      table_(core, std::uint64_t{1} << (17 + core.state.level), kMaskedContexts),
      predictors_{{{core, 65536, 16},
                   {core, 65536, 12},
                   {core, 65536, 12},
                   {core, 65536, 13},
                   {core, 32768, 12},
                   {core, 65536, 12},
                   {core, 4096, 12},
                   {core, 16384, 13},
                   {core, 2048, 12}}} {}

void MaskedContextModel::start_byte() {
  const MaskedContextValues v = masked_context_values(core_.state, core_.cross);
  for (const std::uint32_t h : v.slot) table_.set_context(h);
  for (int i = 0; i < kDirectPredictors; ++i) predictors_[i].set_context(v.direct[i]);
}

void MaskedContextModel::update(LogisticBlender& blender) {
  table_.contribute(blender);
  for (DirectBytePredictor& p : predictors_) p.contribute(blender);
}

}  // namespace zarvo

#include "app/recreate_filter.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "archive/layout.hpp"
#include "deflate/gzip_deflate.hpp"
#include "deflate/recreate.hpp"

namespace zarvo {

namespace {

constexpr std::string_view kGzipMagic = "\x1f\x8b\x08";
constexpr std::string_view kZipLocal = "PK\x03\x04";
constexpr std::string_view kPdfMagic = "%PDF-";
constexpr std::string_view kPdfStream = "stream";

bool starts_with(const std::uint8_t* at, std::size_t left, std::string_view s) {
  return left >= s.size() && std::memcmp(at, s.data(), s.size()) == 0;
}

// Where a deflate stream may start, and what its surroundings say of how it was made.
struct Candidate {
  std::size_t signature = 0;  // where the container's header starts
  std::size_t at = 0;         // the raw deflate stream
  deflate::RecreateHints hints;
};

// The next place from `from` on where a gzip member, a zip entry of method 8 or (in a PDF) a zlib
// stream begins. Signatures inside data that are not what they seem cost one failed inflate each.
class Scanner {
 public:
  explicit Scanner(std::span<const std::uint8_t> bytes)
      : bytes_(bytes), pdf_(starts_with(bytes.data(), bytes.size(), kPdfMagic)) {}

  std::optional<Candidate> next(std::size_t from) const {
    for (std::size_t at = from; at < bytes_.size(); ++at) {
      const std::uint8_t* p = bytes_.data() + at;
      const std::size_t left = bytes_.size() - at;
      if (*p == 0x1f && starts_with(p, left, kGzipMagic)) {
        if (const auto header = deflate::parse_gzip_header(bytes_.subspan(at))) {
          Candidate c{at, at + header->size, {}};
          c.hints.container = deflate::Container::kGzip;
          c.hints.gzip_extra_flags = header->header.extra_flags;
          return c;
        }
      } else if (*p == 'P' && starts_with(p, left, kZipLocal) && left >= 30) {
        const unsigned method = p[8] | (p[9] << 8);
        const std::size_t name = p[26] | (p[27] << 8);
        const std::size_t extra = p[28] | (p[29] << 8);
        if (method == 8 && 30 + name + extra < left) {
          Candidate c{at, at + 30 + name + extra, {}};
          c.hints.container = deflate::Container::kZip;
          return c;
        }
      } else if (pdf_ && *p == 's' && starts_with(p, left, kPdfStream)) {
        std::size_t data = at + kPdfStream.size();
        if (data < bytes_.size() && bytes_[data] == '\r') ++data;
        if (data < bytes_.size() && bytes_[data] == '\n') {
          ++data;
          if (const auto hints = deflate::zlib_header_hints(bytes_.subspan(data), deflate::Container::kPdf))
            return Candidate{at, data + 2, *hints};
        }
      }
    }
    return std::nullopt;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool pdf_;
};

void put_varint(std::FILE* out, std::uint64_t value) {
  while (value >= 128) {
    putc_unlocked(static_cast<int>((value & 127) | 128), out);
    value >>= 7;
  }
  putc_unlocked(static_cast<int>(value), out);
}

void put_stored(std::FILE* out, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  putc_unlocked(kSegmentStored, out);
  put_varint(out, bytes.size());
  std::fwrite(bytes.data(), 1, bytes.size(), out);
}

}  // namespace

bool holds_deflate_streams(const std::uint8_t* head, std::size_t size) {
  return starts_with(head, size, kGzipMagic) || starts_with(head, size, kZipLocal) ||
         starts_with(head, size, kPdfMagic);
}

void RecreateFilter::encode(std::FILE* input, std::int64_t length) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), input));
  const std::span<const std::uint8_t> all(bytes);
  const Scanner scanner(all);
  std::size_t stored_from = 0;  // bytes from here on are not yet written
  std::size_t at = 0;
  std::int64_t inflated = 0;
  // The work of all tries, inflating included, is bounded by the file's size, so that a small file of
  // many streams that expand enormously (a zip bomb) costs little: past the budget, streams stay as
  // they are.
  const std::int64_t budget = std::min(std::max(kMostExpansion * length, std::int64_t{64} << 20), kMostWork);
  std::int64_t work = 0;
  while (work < budget) {
    const std::optional<Candidate> c = scanner.next(at);
    if (!c) break;
    deflate::RecreateLimits limits;
    // No stream inflates to more than the writer keeps: kMostExpansion times what the file holds of it.
    const std::int64_t left = static_cast<std::int64_t>(all.size() - c->at);
    limits.max_inflated = static_cast<std::size_t>(std::min(
        {kMostInflated, kMostEntryInflated - inflated, kMostExpansion * left + kExpansionAllowance}));
    deflate::SearchReport report;
    const std::optional<deflate::Recreated> r =
        deflate::recreate(all.subspan(c->at), c->hints, limits, &report);
    work += static_cast<std::int64_t>(report.inflated_bytes + report.work);
    if (!r || r->stream_size == 0 ||
        static_cast<std::int64_t>(r->data.size()) >
            kMostExpansion * static_cast<std::int64_t>(r->stream_size) + kExpansionAllowance) {
      at = c->signature + 1;
      continue;
    }
    put_stored(scratch, all.subspan(stored_from, c->at - stored_from));
    putc_unlocked(kSegmentDeflate, scratch);
    for (const std::uint8_t b : deflate::serialize(r->params)) putc_unlocked(b, scratch);
    put_varint(scratch, r->data.size());
    std::fwrite(r->data.data(), 1, r->data.size(), scratch);
    inflated += static_cast<std::int64_t>(r->data.size());
    ++streams_;
    stored_from = at = c->at + r->stream_size;
    if (output != nullptr) output->progress().step(static_cast<std::int64_t>(at), length);
  }
  put_stored(scratch, all.subspan(stored_from));
  putc_unlocked(kSegmentEnd, scratch);
}

int RecreateFilter::source_byte() {
  const int c = scratch != nullptr ? getc_unlocked(scratch) : entries->get();
  if (c >= 0) ++consumed;
  return c;
}

bool RecreateFilter::next_segment() {
  const int kind = source_byte();
  if (kind == kSegmentEnd) {
    ended_ = true;
    return false;
  }
  const auto varint = [this]() -> std::int64_t {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 63; shift += 7) {
      const int b = source_byte();
      if (b < 0) return -1;
      value |= static_cast<std::uint64_t>(b & 127) << shift;
      if (b < 128)
        return value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : -1;
    }
    return -1;
  };
  if (kind == kSegmentStored) {
    stored_left_ = varint();
    if (stored_left_ > 0) return true;
  } else if (kind == kSegmentDeflate) {
    std::uint8_t params[deflate::kParamsBytes];
    bool whole = true;
    for (std::uint8_t& b : params) {
      const int c = source_byte();
      whole = whole && c >= 0;
      b = static_cast<std::uint8_t>(c);
    }
    const std::optional<deflate::DeflateParams> p = whole ? deflate::parse_params(params) : std::nullopt;
    const std::int64_t n = varint();
    // What a writer never makes is damage, before a byte of it is held.
    if (p && n >= 0 && n <= kMostInflated && inflated_ + n <= kMostEntryInflated) {
      inflated_ += n;
      std::vector<std::uint8_t> data;
      data.reserve(static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 20)));
      for (std::int64_t i = 0; i < n; ++i) {
        const int c = source_byte();
        if (c < 0) break;
        data.push_back(static_cast<std::uint8_t>(c));
      }
      if (static_cast<std::int64_t>(data.size()) == n) {
        out_ = deflate::redeflate(data, *p);
        out_at_ = 0;
        return true;
      }
    }
  }
  damaged_ = true;
  return false;
}

int RecreateFilter::decode() {
  // Each segment is taken as soon as the one before is used up, so that the stream's bytes are all
  // consumed once the file's last byte is given.
  if (!started_) {
    started_ = true;
    advance();
  }
  if (out_at_ < out_.size()) {
    const int c = out_[out_at_++];
    if (out_at_ == out_.size()) advance();
    return c;
  }
  if (stored_left_ > 0) {
    const int c = source_byte();
    if (c < 0) {
      damaged_ = true;
      stored_left_ = 0;
      return -1;
    }
    if (--stored_left_ == 0) advance();
    return c;
  }
  return -1;
}

void RecreateFilter::advance() {
  out_.clear();
  out_at_ = 0;
  while (!ended_ && !damaged_ && stored_left_ == 0 && out_.empty()) next_segment();
}

bool RecreateFilter::ends_whole() {
  if (decode() >= 0) return false;  // more than the listed size
  return ended_ && !damaged_ && (entries == nullptr || entries->used_up());
}

}  // namespace zarvo

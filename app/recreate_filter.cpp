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
constexpr std::string_view kPngMagic = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kIdat = "IDAT";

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

std::uint32_t big_endian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void put_big_endian32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

bool is_png(const std::uint8_t* head, std::size_t size) {
  return starts_with(head, size, kPngMagic);
}

bool holds_deflate_streams(const std::uint8_t* head, std::size_t size) {
  return starts_with(head, size, kGzipMagic) || starts_with(head, size, kZipLocal) ||
         starts_with(head, size, kPdfMagic);
}

void RecreateFilter::encode_png(std::span<const std::uint8_t> all) {
  // The chunks up to the end of the first run of IDAT chunks, whose data joined is one zlib stream.
  struct Image {
    std::uint64_t width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
  } image;
  std::size_t at = kPngMagic.size();
  std::size_t first = 0, end = 0;  // of the IDAT chunks
  std::vector<std::uint32_t> lengths;
  std::vector<std::uint8_t> joined;
  while (at + 12 <= all.size()) {
    const std::uint32_t length = big_endian32(all.data() + at);
    if (length > 0x7FFFFFFFu || length > all.size() - at - 12) break;
    const std::uint8_t* type = all.data() + at + 4;
    const bool idat = std::memcmp(type, kIdat.data(), 4) == 0;
    if (!idat && !lengths.empty()) break;
    if (std::memcmp(type, "IHDR", 4) == 0 && length == 13 && lengths.empty()) {
      const std::uint8_t* d = type + 4;
      image = {big_endian32(d), big_endian32(d + 4), d[8], d[9], d[12]};
    }
    if (idat) {
      // A chunk whose CRC is not what it holds would not come back: the PNG stays as it is.
      const std::uint32_t crc = deflate::crc32_of(all.subspan(at + 4, std::size_t{length} + 4));
      if (crc != big_endian32(type + 4 + length) ||
          static_cast<std::int64_t>(lengths.size()) >= kMostPngChunks)
        return;
      if (lengths.empty()) first = at;
      lengths.push_back(length);
      joined.insert(joined.end(), type + 4, type + 4 + length);
      end = at + 12 + length;
    }
    at += 12 + std::size_t{length};
  }
  if (lengths.empty()) return;
  const std::optional<deflate::RecreateHints> hints =
      deflate::zlib_header_hints(joined, deflate::Container::kPng);
  if (!hints) return;
  // Within the PNG block's bound, with room for the stored bytes and the segment's head.
  const auto size = static_cast<std::int64_t>(all.size());
  const std::int64_t room = kMostPngBlock - size - 64 - 8 * static_cast<std::int64_t>(lengths.size());
  if (room <= 0) return;
  deflate::RecreateLimits limits;
  // Flat images inflate to far more than 64 times their stream: the block's bound is the bound here.
  limits.max_inflated = static_cast<std::size_t>(std::min(kMostInflated, room));
  const std::optional<deflate::Recreated> r =
      deflate::recreate(std::span<const std::uint8_t>(joined).subspan(2), *hints, limits);
  if (!r || r->stream_size == 0 || r->stream_size + 2 > joined.size() ||
      static_cast<std::int64_t>(joined.size() - 2 - r->stream_size) > kMostPngTail)
    return;
  put_stored(scratch, all.subspan(0, first));
  putc_unlocked(kSegmentPng, scratch);
  for (const std::uint8_t b : deflate::serialize(r->params)) putc_unlocked(b, scratch);
  putc_unlocked(joined[0], scratch);
  putc_unlocked(joined[1], scratch);
  put_varint(scratch, image.width);
  put_varint(scratch, image.height);
  putc_unlocked(image.depth, scratch);
  putc_unlocked(image.colour, scratch);
  putc_unlocked(image.interlace, scratch);
  put_varint(scratch, lengths.size());
  for (const std::uint32_t n : lengths) put_varint(scratch, n);
  put_varint(scratch, r->data.size());
  std::fwrite(r->data.data(), 1, r->data.size(), scratch);
  const std::size_t tail = joined.size() - 2 - r->stream_size;
  put_varint(scratch, tail);
  std::fwrite(joined.data() + 2 + r->stream_size, 1, tail, scratch);
  put_stored(scratch, all.subspan(end));
  putc_unlocked(kSegmentEnd, scratch);
  streams_ = 1;
}

void RecreateFilter::encode(std::FILE* input, std::int64_t length) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), input));
  const std::span<const std::uint8_t> all(bytes);
  if (png_) return encode_png(all);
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

std::int64_t RecreateFilter::source_varint() {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 63; shift += 7) {
    const int b = source_byte();
    if (b < 0) return -1;
    value |= static_cast<std::uint64_t>(b & 127) << shift;
    if (b < 128)
      return value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : -1;
  }
  return -1;
}

bool RecreateFilter::next_png_segment() {
  std::uint8_t head[deflate::kParamsBytes + 2];
  for (std::uint8_t& b : head) {
    const int c = source_byte();
    if (c < 0) return false;
    b = static_cast<std::uint8_t>(c);
  }
  const std::optional<deflate::DeflateParams> p =
      deflate::parse_params(std::span(head, deflate::kParamsBytes));
  if (!p || source_varint() < 0 || source_varint() < 0) return false;
  for (int i = 0; i < 3; ++i) {
    if (source_byte() < 0) return false;
  }
  const std::int64_t chunks = source_varint();
  if (chunks < 1 || chunks > kMostPngChunks) return false;
  std::vector<std::uint32_t> lengths;
  std::int64_t total = 0;
  for (std::int64_t i = 0; i < chunks; ++i) {
    const std::int64_t n = source_varint();
    if (n < 0 || n > 0x7FFFFFFF) return false;
    lengths.push_back(static_cast<std::uint32_t>(n));
    total += n;
  }
  const std::int64_t n = source_varint();
  // What a writer never makes is damage, before a byte of it is held.
  if (n < 0 || n > std::min(kMostInflated, kMostPngBlock)) return false;
  std::vector<std::uint8_t> data;
  data.reserve(static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 20)));
  for (std::int64_t i = 0; i < n; ++i) {
    const int c = source_byte();
    if (c < 0) return false;
    data.push_back(static_cast<std::uint8_t>(c));
  }
  const std::int64_t tail = source_varint();
  if (tail < 0 || tail > kMostPngTail) return false;
  std::vector<std::uint8_t> joined(head + deflate::kParamsBytes, head + sizeof head);
  const std::vector<std::uint8_t> stream = deflate::redeflate(data, *p);
  joined.insert(joined.end(), stream.begin(), stream.end());
  for (std::int64_t i = 0; i < tail; ++i) {
    const int c = source_byte();
    if (c < 0) return false;
    joined.push_back(static_cast<std::uint8_t>(c));
  }
  if (total != static_cast<std::int64_t>(joined.size())) return false;
  out_.clear();
  out_.reserve(joined.size() + 12 * lengths.size());
  std::size_t at = 0;
  for (const std::uint32_t length : lengths) {
    put_big_endian32(out_, length);
    const std::size_t type = out_.size();
    out_.insert(out_.end(), kIdat.begin(), kIdat.end());
    out_.insert(out_.end(), joined.begin() + static_cast<std::ptrdiff_t>(at),
                joined.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    put_big_endian32(out_, deflate::crc32_of(std::span(out_).subspan(type)));
  }
  out_at_ = 0;
  // Chunks of no data at all still give their bytes.
  return !out_.empty();
}

bool RecreateFilter::next_segment() {
  const int kind = source_byte();
  if (kind == kSegmentEnd) {
    ended_ = true;
    return false;
  }
  const auto varint = [this] { return source_varint(); };
  if (png_ && kind == kSegmentPng && !png_read_) {
    // One PNG segment in a PNG entry.
    png_read_ = true;
    if (next_png_segment()) return true;
  } else if (kind == kSegmentStored) {
    stored_left_ = varint();
    if (stored_left_ > 0) return true;
  } else if (kind == kSegmentDeflate && !png_) {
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
  return ended_ && !damaged_ && png_ == png_read_ && (entries == nullptr || entries->used_up());
}

}  // namespace zarvo

// Saving and restoring the whole model state as a byte stream. Every stateful class lists its fields in
// a visit_state(V&) member; one writer and one reader walk that same list, so the stream needs no
// field names and a reader can check the shape of every table against the engine it fills.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/memory.hpp"

namespace zarvo {

// A fast 64-bit hash against accidental damage (any change of one 8-byte word always changes it); not a
// defence against tampering.
std::uint64_t hash_bytes(const void* data, std::size_t n, std::uint64_t seed = 0);

template <typename Derived>
class StateVisitor {
 public:
  template <typename T>
  void operator()(T& x) {
    if constexpr (requires { x.visit_state(self()); }) {
      x.visit_state(self());
    } else {
      static_assert(std::is_trivially_copyable_v<T>, "a field without visit_state must be plain bytes");
      self().bytes(&x, sizeof x);
    }
  }
  template <typename T, std::size_t Align>
  void operator()(TrackedArray<T, Align>& a) {
    self().shape(static_cast<std::uint64_t>(a.size()));
    self().table(a.data(), static_cast<std::size_t>(a.size()) * sizeof(T), a.owns_pages());
  }
  template <typename T>
  void operator()(std::vector<T>& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    self().shape(v.size());
    self().bytes(v.data(), v.size() * sizeof(T));
  }
  template <typename T, std::size_t N>
  void operator()(std::array<T, N>& a) {
    if constexpr (std::is_trivially_copyable_v<T> && !requires(T & t) { t.visit_state(self()); }) {
      self().bytes(a.data(), sizeof a);
    } else {
      for (T& x : a) (*this)(x);
    }
  }
  // An owned object that exists in some engines only (the text models above level 3).
  template <typename T>
  void operator()(std::unique_ptr<T>& p) {
    self().shape(p != nullptr);
    if (p) (*this)(*p);
  }
  template <typename T>
  void span(T* p, std::size_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    self().shape(n);
    self().bytes(p, n * sizeof(T));
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

// A saved state is a stream of the small fields and tables followed by the large tables (those with whole
// pages of their own), each at its own offset within the data that follows the stream. A large table's
// offset keeps its address's place within a page, so that the file's pages can be mapped over it. The
// large tables are filled only after the whole walk: a visit_state must not read one's contents.
constexpr std::size_t kStatePage = 4096;

struct StateTable {
  void* data;
  std::size_t bytes;
  std::uint64_t offset;  // from the start of the tables
};

class StateWriter : public StateVisitor<StateWriter> {
 public:
  void bytes(const void* p, std::size_t n);
  void table(const void* p, std::size_t n, bool owns_pages);
  void shape(std::uint64_t n) { bytes(&n, sizeof n); }
  const std::vector<unsigned char>& stream() const { return stream_; }
  const std::vector<StateTable>& tables() const { return tables_; }
  // Bytes of the tables' area, the last table's end.
  std::uint64_t tables_size() const { return end_; }

 private:
  std::vector<unsigned char> stream_;
  std::vector<StateTable> tables_;
  std::uint64_t end_ = 0;
};

// Reads back what a StateWriter wrote for the same list of fields, collecting where each table's bytes
// lie without touching the tables. After the first mismatch or short read it stops touching anything;
// the caller then discards the engine, which may be half filled.
class StateReader : public StateVisitor<StateReader> {
 public:
  StateReader(const unsigned char* stream, std::size_t size, std::uint64_t tables_size)
      : at_(stream), end_(stream + size), tables_size_(tables_size) {}
  void bytes(void* p, std::size_t n);
  void table(void* p, std::size_t n, bool owns_pages);
  void shape(std::uint64_t n);
  bool ok() const { return ok_; }
  bool at_end() const { return at_ == end_; }
  const std::vector<StateTable>& tables() const { return tables_; }

 private:
  const unsigned char* at_;
  const unsigned char* end_;
  std::uint64_t tables_size_;
  std::vector<StateTable> tables_;
  bool ok_ = true;
};

bool all_zero(const void* p, std::size_t n);

}  // namespace zarvo

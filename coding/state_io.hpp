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
    self().blocks(a.data(), static_cast<std::size_t>(a.size()) * sizeof(T));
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

// Writes to a file. Tables go out in 4 KiB blocks with runs of all-zero blocks left out, as most of a
// large table is still untouched after the warm-up.
class StateWriter : public StateVisitor<StateWriter> {
 public:
  explicit StateWriter(std::FILE* out) : out_(out) {}
  void bytes(const void* p, std::size_t n);
  void blocks(const void* p, std::size_t n);
  void shape(std::uint64_t n) { bytes(&n, sizeof n); }
  std::uint64_t checksum() const { return hash_; }
  bool ok() const { return ok_; }

 private:
  std::FILE* out_;
  std::uint64_t hash_ = 0;
  bool ok_ = true;
};

// Reads what a StateWriter wrote for the same list of fields. After the first mismatch or short read it
// stops touching anything; the caller then discards the engine, which may be half filled.
class StateReader : public StateVisitor<StateReader> {
 public:
  explicit StateReader(std::FILE* in) : in_(in) {}
  void bytes(void* p, std::size_t n);
  void blocks(void* p, std::size_t n);
  void shape(std::uint64_t n);
  std::uint64_t checksum() const { return hash_; }
  bool ok() const { return ok_; }

 private:
  bool read(void* p, std::size_t n);
  std::FILE* in_;
  std::uint64_t hash_ = 0;
  bool ok_ = true;
};

}  // namespace zarvo

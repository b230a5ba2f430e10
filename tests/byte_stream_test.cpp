// Byte sources and sinks keep every byte in order across their buffer refills, and a sink's overwrite
// lands on the bytes it names wherever they are, still buffered or already in the stream.
#include "base/byte_stream.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zarvo {
namespace {

std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + i / 256) & 255));
  return s;
}

std::string drain_source(ByteSource& in) {
  std::string s;
  for (int c; (c = in.get()) != -1;) s.push_back(static_cast<char>(c));
  EXPECT_EQ(in.get(), -1);  // and stays at the end
  return s;
}

TEST(ByteStreams, SinksKeepOrderAndOverwriteInPlace) {
  for (const std::size_t size : {0, 1, 4095, 4096, 16384, 16385, 70000}) {
    const std::string bytes = pattern(size);
    std::string expected = bytes;
    const std::uint8_t mark[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    const std::size_t at[] = {0, size / 2, size >= 4 ? size - 4 : 0};

    MemorySink memory;
    std::FILE* file = std::tmpfile();
    std::fputs("lead", file);  // a file sink starts at the stream's position
    {
      FileSink sink(file);
      for (ByteSink* s : {static_cast<ByteSink*>(&memory), static_cast<ByteSink*>(&sink)}) {
        for (const char c : bytes) s->put(c);
        EXPECT_EQ(s->size(), static_cast<std::int64_t>(size));
        if (size >= 4)
          for (const std::size_t a : at) s->overwrite(static_cast<std::int64_t>(a), mark, 4);
      }
    }
    if (size >= 4)
      for (const std::size_t a : at) expected.replace(a, 4, reinterpret_cast<const char*>(mark), 4);
    EXPECT_EQ(memory.bytes(), expected) << size;

    std::fseek(file, 4, SEEK_SET);
    FileSource source(file);
    EXPECT_EQ(drain_source(source), expected) << size;
    std::rewind(file);
    FileSource from_start(file);
    EXPECT_EQ(drain_source(from_start), "lead" + expected) << size;
    std::fclose(file);

    MemorySource memory_source(bytes);
    EXPECT_EQ(drain_source(memory_source), bytes) << size;
  }
}

}  // namespace
}  // namespace zarvo

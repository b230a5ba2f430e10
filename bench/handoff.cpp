// What a hand-off per coded bit costs on this machine: the main thread publishes a sequence number, each
// worker spins on it (bounded, then yields), does its share of the bit's work and publishes its own number
// back; the main thread waits for all of them and does the serial rest. Not part of the CMake build; from the
// source root:
//   g++ -std=c++20 -O2 -pthread bench/handoff.cpp -o build/handoff
//   build/handoff [bit_ns main_ns bits workers]
// bit_ns is one bit's serial work (level 4 codes a bit in about 2600 ns), main_ns the part of it that stays
// on the main thread (blending, refining, coding); the rest is split evenly among the main thread and the
// workers. workers (default 6) is the most it tries; keep it below the CPUs given, as under taskset -c 0,5.
#include <immintrin.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Spins for about ns nanoseconds of one core's time.
void work(double ns) {
  const Clock::time_point end = Clock::now() + std::chrono::nanoseconds(static_cast<long>(ns));
  while (Clock::now() < end) {
  }
}

// Bounded spin, then yield: a descheduled partner must not cost a whole time slice of spinning.
void wait_for(const std::atomic<unsigned>& a, unsigned value) {
  int spins = 0;
  while (a.load(std::memory_order_acquire) != value) {
    _mm_pause();
    if (++spins == 4000) {
      std::this_thread::yield();
      spins = 0;
    }
  }
}

struct alignas(64) Flag {
  std::atomic<unsigned> value{0};
};

// Nanoseconds per bit with the given number of workers (0: all on the main thread).
double run(int workers, double bit_ns, double main_ns, unsigned bits) {
  Flag go;
  std::vector<Flag> done(static_cast<std::size_t>(workers));
  const double share = (bit_ns - main_ns) / (workers + 1);
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&, w] {
      for (unsigned b = 1;; ++b) {
        wait_for(go.value, b);
        if (b > bits) return;
        work(share);
        done[static_cast<std::size_t>(w)].value.store(b, std::memory_order_release);
      }
    });
  const Clock::time_point start = Clock::now();
  for (unsigned b = 1; b <= bits; ++b) {
    go.value.store(b, std::memory_order_release);
    work(share);
    for (Flag& d : done) wait_for(d.value, b);
    work(main_ns);
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / bits;
  go.value.store(bits + 1, std::memory_order_release);
  for (std::thread& t : threads) t.join();
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  const double bit_ns = argc > 1 ? std::atof(argv[1]) : 2600;
  const double main_ns = argc > 2 ? std::atof(argv[2]) : 600;
  const unsigned bits = argc > 3 ? static_cast<unsigned>(std::atol(argv[3])) : 100000;
  std::printf(
      "workers  round trip ns  ns per bit  speed-up   (bit %.0f ns, %.0f ns of it on the main thread)\n",
      bit_ns, main_ns);
  const double serial = run(0, bit_ns, main_ns, bits);
  const int most = argc > 4 ? std::atoi(argv[4]) : 6;
  for (int w = 0; w <= most; ++w) {
    const double trip = w == 0 ? 0 : run(w, 0, 0, bits);
    const double t = w == 0 ? serial : run(w, bit_ns, main_ns, bits);
    std::printf("%7d  %13.0f  %10.0f  %8.2f\n", w, trip, t, serial / t);
  }
}

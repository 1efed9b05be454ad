// Pushing 128-sample blocks must not allocate once the session has warmed up:
// in the browser it runs inside the audio render callback. This binary counts
// every allocation through the global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "session.h"
#include "test_signals.h"

namespace {
std::atomic<std::size_t> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(PushAllocations, NoneAfterTheFirstCalls) {
    constexpr float kRate = 48000.0f;
    ludra::AnalysisSession session(kRate);
    // Warm up: a low note (long window) then a middle one, so both windows and
    // the attack detector have run.
    std::vector<float> warm = ludra::testing::tone(80.0, kRate, 24000);
    ludra::testing::append(warm, ludra::testing::tone(300.0, kRate, 24000));
    // Then silence, low, middle, high, noise: every path again.
    std::vector<float> run(24000, 0.0f);
    ludra::testing::append(run, ludra::testing::tone(70.0, kRate, 48000));
    ludra::testing::append(run, ludra::testing::tone(440.0, kRate, 48000));
    ludra::testing::append(run, ludra::testing::tone(1100.0, kRate, 24000));
    ludra::testing::append(run, ludra::testing::white_noise(24000, 0.3));

    auto feed = [&](const std::vector<float>& signal, double t0) {
        std::size_t events = 0;
        for (std::size_t start = 0; start < signal.size(); start += 128) {
            events += session.push(std::span<const float>(signal.data() + start, 128),
                                   t0 + static_cast<double>(start) / kRate).size();
        }
        return events;
    };
    feed(warm, 0.0);
    const std::size_t before = allocations.load();
    const std::size_t events = feed(run, 1.0);
    EXPECT_GT(events, 300u);
    EXPECT_EQ(allocations.load() - before, 0u);
}

TEST(PushAllocations, TheCounterSeesVectorGrowth) {
    // Guards the test above against an operator new that is never called.
    const std::size_t before = allocations.load();
    std::vector<int> v(1000);
    EXPECT_GT(allocations.load(), before);
}

}  // namespace

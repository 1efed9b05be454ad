// The flat interface, called natively exactly as the audio worklet calls the
// WebAssembly build.
#include "exports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signal_helpers.h"

namespace {

constexpr std::uint32_t kBlock = 128;
constexpr std::uint32_t kOutCap = 8;

template <typename T>
std::uintptr_t addr(T* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

TEST(Exports, VersionAndAllocation) {
    EXPECT_EQ(ludra_abi_version(), 1u);
    EXPECT_EQ(ludra_alloc(0), 4u);
    ludra_release(4, 0);  // nothing to free

    const std::uintptr_t p = ludra_alloc(kBlock);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(p % 4, 0u);
    auto* floats = reinterpret_cast<float*>(p);
    for (std::uint32_t i = 0; i < kBlock; ++i) floats[i] = static_cast<float>(i);
    ludra_release(p, kBlock);
    ludra_release(0, 10);
}

TEST(ExportsDeathTest, AllocationAboveTheLimitTraps) {
    EXPECT_DEATH(ludra_alloc(LUDRA_MAX_ALLOC + 1), "");
}

TEST(Exports, NullSessionIsIgnored) {
    float in[kBlock] = {};
    double out[kOutCap * LUDRA_EVENT_STRIDE];
    EXPECT_EQ(ludra_push(0, addr(in), kBlock, 0.0, addr(out), kOutCap), 0u);
    ludra_set_profile(0, 80, 900, 10, 2);
    ludra_free(0);
}

TEST(Exports, EventsAreWrittenWithTheirLayoutAndCapped) {
    const float rate = 48000.0f;
    const std::uint32_t len = ludra_take_len(rate);
    std::vector<float> take(len);
    ludra_build_take(addr(take.data()), len, rate);

    // One second in a single push produces far more than two events; only two
    // are written and the rest are gone, not carried into the next push.
    const std::uintptr_t session = ludra_new(rate);
    std::vector<double> out(2 * LUDRA_EVENT_STRIDE, -7.0);
    EXPECT_EQ(ludra_push(session, addr(take.data()), 48000, 0.0, addr(out.data()), 2), 2u);
    // The lead-in is quiet: unvoiced frames carry NaN and no confidence.
    EXPECT_EQ(out[0], 0.0);
    EXPECT_DOUBLE_EQ(out[1], 1024.0 / rate);
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_EQ(out[3], 0.0);
    EXPECT_GT(out[4], 0.0);
    EXPECT_LT(out[4], 0.004);
    EXPECT_EQ(out[5], 0.0);

    std::vector<double> next(kOutCap * LUDRA_EVENT_STRIDE);
    const std::uint32_t n = ludra_push(session, addr(take.data() + 48000), kBlock, 1.0, addr(next.data()), kOutCap);
    // Only this block's own hops: at most one pitch frame and one attack, both
    // from the end of the first second, none of the dropped early ones.
    ASSERT_LE(n, 2u);
    for (std::uint32_t i = 0; i < n; ++i) EXPECT_GT(next[i * LUDRA_EVENT_STRIDE + 1], 0.9);
    ludra_free(session);
}

TEST(Exports, WorkletCallingOrderFindsTheTakesNotesAndAttacks) {
    const float rate = 44100.0f;
    const std::uintptr_t session = ludra_new(rate);
    ludra_set_profile(session, 55, 1200, 40, 1.6f);
    const std::uintptr_t in = ludra_alloc(kBlock);
    const std::uintptr_t out = ludra_alloc(kOutCap * LUDRA_EVENT_STRIDE * 2);
    const std::uint32_t len = ludra_take_len(rate);
    std::vector<float> take(len);
    ludra_build_take(addr(take.data()), len, rate);

    std::size_t voiced_near_c4 = 0, onsets = 0, max_per_push = 0;
    for (std::uint32_t start = 0; start < len; start += kBlock) {
        const std::uint32_t n = std::min(kBlock, len - start);
        std::copy_n(take.data() + start, n, reinterpret_cast<float*>(in));
        const std::uint32_t count = ludra_push(session, in, n, start / static_cast<double>(rate), out, kOutCap);
        max_per_push = std::max<std::size_t>(max_per_push, count);
        const auto* ev = reinterpret_cast<const double*>(out);
        for (std::uint32_t i = 0; i < count; ++i, ev += LUDRA_EVENT_STRIDE) {
            if (ev[0] == 1.0) {
                ++onsets;
                EXPECT_EQ(ev[3], 0.0);
                EXPECT_EQ(ev[4], 0.0);
            } else if (!std::isnan(ev[2]) && std::fabs(ev[2] - 261.63) < 1.0) {
                ++voiced_near_c4;
            }
        }
    }
    EXPECT_GT(voiced_near_c4, 30u);
    EXPECT_GE(onsets, 5u);
    EXPECT_LE(max_per_push, kOutCap);
    ludra_release(in, kBlock);
    ludra_release(out, kOutCap * LUDRA_EVENT_STRIDE * 2);
    ludra_free(session);
}

TEST(Exports, ToneChunksJoinSeamlessly) {
    const float freq = 392.0f, rate = 48000.0f, gain = 0.4f;
    const std::uint32_t millis = 300;
    const auto total = static_cast<std::uint32_t>(ludra::tone_total(static_cast<float>(millis), rate));
    std::vector<float> whole(total + 200, 1.0f);
    EXPECT_EQ(ludra_render_tone(addr(whole.data()), total + 200, freq, millis, rate, gain, 0), total);
    for (std::uint32_t i = total; i < total + 200; ++i) ASSERT_EQ(whole[i], 0.0f);

    std::vector<float> joined;
    float chunk[kBlock];
    std::uint32_t offset = 0;
    while (offset < total) {
        offset += ludra_render_tone(addr(chunk), kBlock, freq, millis, rate, gain, offset);
        joined.insert(joined.end(), chunk, chunk + kBlock);
    }
    joined.resize(total);
    whole.resize(total);
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(ludra_render_tone(addr(chunk), kBlock, freq, millis, rate, gain, total), 0u);
}

}  // namespace

/*
 * Checks the single-producer single-consumer ring from its observable behaviour. A ring of
 * capacity n holds exactly n items and refuses further pushes. pop_into copies at most the
 * destination's size, in FIFO order. Capacity zero refuses everything, and a producer thread and a
 * consumer thread see every value in order.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "audio/ring.h"

namespace ludra::host::audio {
namespace {

TEST(SpscRing, HoldsExactlyItsCapacityAndDropsWhenFull) {
    SpscRing<int> ring(3);
    EXPECT_EQ(ring.capacity(), 3u);
    EXPECT_TRUE(ring.push(1));
    EXPECT_TRUE(ring.push(2));
    EXPECT_TRUE(ring.push(3));
    EXPECT_FALSE(ring.push(4));
    EXPECT_EQ(ring.size(), 3u);

    int v = 0;
    ASSERT_TRUE(ring.pop(v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(ring.push(5));  // wraps around the end of the storage
    std::vector<int> rest(8);
    // pop_into returns how many items it copied (here 3 of the 8 slots), so the resize trims the
    // unfilled tail before comparing.
    rest.resize(ring.pop_into(rest));
    EXPECT_EQ(rest, (std::vector<int>{2, 3, 5}));
    EXPECT_FALSE(ring.pop(v));
    EXPECT_EQ(ring.size(), 0u);
}

TEST(SpscRing, PopIntoTakesNoMoreThanItsRoom) {
    SpscRing<int> ring(10);
    for (int i = 0; i < 7; ++i) ring.push(i);
    std::vector<int> out(4);
    EXPECT_EQ(ring.pop_into(out), 4u);
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(ring.size(), 3u);
}

TEST(SpscRing, ZeroCapacityRefusesEverything) {
    SpscRing<float> ring(0);
    EXPECT_FALSE(ring.push(1.0f));
    float v;
    EXPECT_FALSE(ring.pop(v));
}

TEST(SpscRing, TwoThreadsSeeEveryValueInOrder) {
    constexpr int kCount = 200000;
    SpscRing<int> ring(64);
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            while (!ring.push(i)) std::this_thread::yield();
        }
    });
    std::vector<int> received;
    received.reserve(kCount);
    std::vector<int> block(16);
    while (static_cast<int>(received.size()) < kCount) {
        const std::size_t n = ring.pop_into(block);
        received.insert(received.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        // Drains in blocks of 16; a count of zero means the ring was empty, so the consumer yields
        // instead of spinning.
        if (n == 0) std::this_thread::yield();
    }
    producer.join();
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(received[i], i);
}

}  // namespace
}  // namespace ludra::host::audio

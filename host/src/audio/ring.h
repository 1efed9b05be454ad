// A lock-free single-producer single-consumer ring of fixed capacity. The
// audio callbacks talk to the engine thread only through these: one side
// pushes, the other pops, nobody waits, and nothing allocates after
// construction. A push into a full ring is refused (the entry is dropped).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

namespace ludra::host::audio {

template <class T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>, "ring entries are copied between threads");

public:
    /** Holds exactly `capacity` entries; one extra slot tells full from empty. */
    explicit SpscRing(std::size_t capacity)
        : slots_(capacity + 1), buffer_(std::make_unique<T[]>(slots_)) {}

    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t capacity() const { return slots_ - 1; }

    /** Producer side. False when the ring is full; the value is then dropped. */
    bool push(const T& value) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t next = advance(tail);
        if (next == head_.load(std::memory_order_acquire)) return false;
        buffer_[tail] = value;
        tail_.store(next, std::memory_order_release);
        return true;
    }

    /** Consumer side. False when the ring is empty. */
    bool pop(T& out) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        out = buffer_[head];
        head_.store(advance(head), std::memory_order_release);
        return true;
    }

    /** Consumer side: moves up to out.size() entries, oldest first; returns how many. */
    std::size_t pop_into(std::span<T> out) noexcept {
        std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        std::size_t n = 0;
        while (n < out.size() && head != tail) {
            out[n++] = buffer_[head];
            head = advance(head);
        }
        head_.store(head, std::memory_order_release);
        return n;
    }

    /** Entries waiting; exact only when called from one of the two sides while the other is idle. */
    std::size_t size() const noexcept {
        const std::size_t head = head_.load(std::memory_order_acquire);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        return tail >= head ? tail - head : tail + slots_ - head;
    }

private:
    std::size_t advance(std::size_t i) const noexcept { return i + 1 == slots_ ? 0 : i + 1; }

    const std::size_t slots_;
    std::unique_ptr<T[]> buffer_;
    // Each index on its own cache line, so the two threads do not fight over one.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace ludra::host::audio

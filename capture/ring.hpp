// A ring of fixed-width items for one producer thread and one consumer
// thread, without locks or allocation after construction.
//
// An item is `width` values of T (an audio frame of `width` channels, or one
// stamp). The producer writes whole batches or nothing; the consumer reads
// what has been written. Each side owns one index, a running count of items
// that never wraps (64 bits), published with release and read with acquire:
// the values an index covers are in place before the other side sees it.
// A capacity need not be a power of two.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace kinetra_capture {

template <typename T>
class Ring {
    static_assert(std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>);

public:
    // A ring of `capacity` items of `width` values each, zeroed (so the
    // memory is touched now, not in the producer's first writes).
    explicit Ring(std::size_t capacity, std::size_t width = 1)
        : capacity_(capacity), width_(width), values_(std::make_unique<T[]>(checked_size(capacity, width))) {}

    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t width() const noexcept { return width_; }

    // ---- the producer's side ----

    // Items free for writing now (at least this many until the producer writes).
    std::size_t writable() const noexcept {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);
        return capacity_ - static_cast<std::size_t>(head - tail);
    }

    // Items written so far: the index the next item written will have.
    std::uint64_t written() const noexcept { return head_.load(std::memory_order_relaxed); }

    // Writes `count` items, or nothing and returns false when fewer are free.
    // fill(T* dest, std::size_t first, std::size_t n) puts items first..first+n
    // of the batch (n * width values) at dest; it is called once, or twice
    // when the batch wraps around the end of the storage.
    template <typename Fill>
    bool write(std::size_t count, Fill&& fill) {
        if (count > writable()) {
            return false;
        }
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        const std::size_t at = static_cast<std::size_t>(head % capacity_);
        const std::size_t run = std::min(count, capacity_ - at);
        if (run > 0) {
            fill(values_.get() + at * width_, std::size_t{0}, run);
        }
        if (run < count) {
            fill(values_.get(), run, count - run);
        }
        head_.store(head + count, std::memory_order_release);
        return true;
    }

    // Writes `count` items from `values` (count * width of them), or nothing.
    bool push(const T* values, std::size_t count) {
        return write(count, [&](T* dest, std::size_t first, std::size_t n) {
            std::copy_n(values + first * width_, n * width_, dest);
        });
    }

    // ---- the consumer's side ----

    // Items written and not yet read (at least this many until the consumer reads).
    std::size_t readable() const noexcept {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        return static_cast<std::size_t>(head - tail);
    }

    // Items read so far: the index of the next item to read.
    std::uint64_t read_count() const noexcept { return tail_.load(std::memory_order_relaxed); }

    // The first unread item; only when readable() >= 1. It stays in place
    // until drop() or read() passes it.
    const T* front() const noexcept {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        return values_.get() + static_cast<std::size_t>(tail % capacity_) * width_;
    }

    // Copies up to `count` unread items to `out` (count * width values) and
    // frees their places; returns how many.
    std::size_t read(T* out, std::size_t count) noexcept {
        count = std::min(count, readable());
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t at = static_cast<std::size_t>(tail % capacity_);
        const std::size_t run = std::min(count, capacity_ - at);
        std::copy_n(values_.get() + at * width_, run * width_, out);
        std::copy_n(values_.get(), (count - run) * width_, out + run * width_);
        tail_.store(tail + count, std::memory_order_release);
        return count;
    }

    // Frees the places of up to `count` unread items; returns how many.
    std::size_t drop(std::size_t count) noexcept {
        count = std::min(count, readable());
        tail_.store(tail_.load(std::memory_order_relaxed) + count, std::memory_order_release);
        return count;
    }

private:
    static std::size_t checked_size(std::size_t capacity, std::size_t width) {
        if (capacity == 0 || width == 0) {
            throw std::invalid_argument("a ring needs a capacity and a width of at least 1");
        }
        if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(T) / width) {
            throw std::length_error("ring too large");
        }
        return capacity * width;
    }

    const std::size_t capacity_;
    const std::size_t width_;
    const std::unique_ptr<T[]> values_;
    // Each index on its own cache line: the two sides write one each.
    alignas(64) std::atomic<std::uint64_t> head_{0};  // items written (the producer's)
    alignas(64) std::atomic<std::uint64_t> tail_{0};  // items read (the consumer's)
};

}  // namespace kinetra_capture

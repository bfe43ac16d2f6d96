// The capture's single-producer, single-consumer ring (capture/ring.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "capture/ring.hpp"

using kinetra_capture::Ring;

namespace {

// Frames of `width` channels whose values are frame * 10 + channel, from `first`.
std::vector<float> frames(int first, int count, int width) {
    // Each value is frame * 10 + channel, so frame 3 of width 2 gives 30 then 31, and a misplaced
    // value shows which frame and channel it came from.
    std::vector<float> values;
    for (int f = first; f < first + count; ++f) {
        for (int c = 0; c < width; ++c) {
            values.push_back(static_cast<float>(f * 10 + c));
        }
    }
    return values;
}

std::vector<float> read(Ring<float>& ring, std::size_t count) {
    // The -1 fill marks places read() left untouched, and the resize trims the vector to the items
    // actually read, since read() may return fewer than asked.
    std::vector<float> out(count * ring.width(), -1.0f);
    out.resize(ring.read(out.data(), count) * ring.width());
    return out;
}

}  // namespace

TEST(CaptureRing, KeepsFramesInOrderAcrossTheEndOfItsStorage) {
    // Ten floats of storage: five frames of two channels.
    Ring<float> ring(5, 2);  // not a power of two
    int next_written = 0;
    int next_read = 0;
    // Batches of 3 against reads of 2 and 3 move the wrap point through every slot.
    for (int round = 0; round < 12; ++round) {
        // Round 0 pushes frames 0..2 and reads 2; round 1 finds 4 free and pushes 3..5 from slot
        // 3, so the batch's last frame wraps to slot 0.
        if (ring.writable() >= 3) {
            const auto batch = frames(next_written, 3, 2);
            ASSERT_TRUE(ring.push(batch.data(), 3));
            next_written += 3;
        }
        const std::size_t want = round % 2 == 0 ? 2 : 3;
        const auto got = read(ring, want);
        // A short read is fine: only the frames returned are checked, against the next ones
        // expected in order.
        ASSERT_EQ(got, frames(next_read, static_cast<int>(got.size() / 2), 2)) << "round " << round;
        next_read += static_cast<int>(got.size() / 2);
        ASSERT_EQ(ring.read_count(), static_cast<std::uint64_t>(next_read));
        // With both sides on one thread nothing moves between the two loads, so free and unread
        // places add up to the capacity exactly.
        ASSERT_EQ(ring.readable() + ring.writable(), ring.capacity());
    }
    EXPECT_GT(next_read, 10);  // well past the end of the storage, twice over
}

TEST(CaptureRing, AFullRingTakesNothingOfABatchUntilRead) {
    Ring<float> ring(4, 1);
    const auto first = frames(0, 3, 1);
    ASSERT_TRUE(ring.push(first.data(), 3));
    const auto second = frames(3, 2, 1);
    // Only one place is free and the batch needs two, so write() refuses before touching storage.
    EXPECT_FALSE(ring.push(second.data(), 2));  // one place free: nothing is written
    EXPECT_EQ(ring.readable(), 3u);
    EXPECT_EQ(ring.written(), 3u);
    const auto one = frames(3, 1, 1);
    ASSERT_TRUE(ring.push(one.data(), 1));  // exactly full
    EXPECT_EQ(ring.writable(), 0u);
    EXPECT_FALSE(ring.push(one.data(), 1));
    EXPECT_EQ(read(ring, 10), frames(0, 4, 1));
    // Four written and four read leaves 4 % 4 = 0 as the next place, the start of the storage.
    ASSERT_TRUE(ring.push(second.data(), 2));  // room again, wrapping
    EXPECT_EQ(read(ring, 10), frames(3, 2, 1));
    EXPECT_EQ(ring.written(), 6u);
}

TEST(CaptureRing, WritesABatchThroughTwoRunsWhenItWraps) {
    Ring<int> ring(4);
    ASSERT_TRUE(ring.push(std::vector<int>{0, 1, 2}.data(), 3));
    // After the drop both indices are 3, so the next batch starts in the last slot: one item
    // there, then two from the start.
    ASSERT_EQ(ring.drop(3), 3u);
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // (first, n) per call
    ASSERT_TRUE(ring.write(3, [&](int* dest, std::size_t first, std::size_t n) {
        runs.emplace_back(first, n);
        for (std::size_t i = 0; i < n; ++i) {
            // Numbering by first + i checks that the second call continues the batch, not restarts
            // it.
            dest[i] = static_cast<int>(100 + first + i);
        }
    }));
    EXPECT_EQ(runs, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}}));
    ASSERT_EQ(ring.readable(), 3u);
    EXPECT_EQ(*ring.front(), 100);
    std::vector<int> out(3);
    ASSERT_EQ(ring.read(out.data(), 3), 3u);
    EXPECT_EQ(out, (std::vector<int>{100, 101, 102}));
}

TEST(CaptureRing, DropAndReadTakeNoMoreThanIsThere) {
    Ring<int> ring(3);
    int value = 7;
    ASSERT_TRUE(ring.push(&value, 1));
    EXPECT_EQ(ring.drop(5), 1u);
    std::vector<int> out(4, -1);
    // Nothing is left after the drop, so read() returns 0 and leaves the output as it was.
    EXPECT_EQ(ring.read(out.data(), 4), 0u);
    EXPECT_EQ(out, std::vector<int>(4, -1));
    EXPECT_EQ(ring.read_count(), 1u);
}

TEST(CaptureRing, RefusesAnEmptyShape) {
    EXPECT_THROW(Ring<float>(0, 2), std::invalid_argument);
    EXPECT_THROW(Ring<float>(4, 0), std::invalid_argument);
    // SIZE_MAX / 2 frames of 4 floats overflow size_t, which checked_size rejects before
    // allocating.
    EXPECT_THROW(Ring<float>(SIZE_MAX / 2, 4), std::length_error);
}

// A producer thread writing batches of varying size as fast as it can, a
// consumer reading odd amounts: every value arrives once, in order, with its
// second channel beside it.
TEST(CaptureRing, OneProducerAndOneConsumerThread) {
    constexpr int total = 50'000;
    // A capacity of 257 with batches up to 64 and reads up to 97 moves the wrap point through many
    // different slots.
    Ring<std::uint32_t> ring(257, 2);
    std::thread producer([&] {
        std::uint32_t next = 0;
        std::size_t batch = 1;
        while (next < total) {
            const std::size_t n = std::min<std::size_t>(batch, total - next);
            // `first` offsets the numbering for the second run of a wrapped batch; `next` moves on
            // only once the whole batch is in.
            const bool written = ring.write(n, [&](std::uint32_t* dest, std::size_t first, std::size_t count) {
                for (std::size_t i = 0; i < count; ++i) {
                    dest[2 * i] = next + static_cast<std::uint32_t>(first + i);
                    // The complement in the second channel shows that both values of an item
                    // travel together.
                    dest[2 * i + 1] = ~(next + static_cast<std::uint32_t>(first + i));
                }
            });
            if (written) {
                next += static_cast<std::uint32_t>(n);
            } else {
                std::this_thread::yield();  // full: the consumer has to catch up
            }
            batch = batch % 64 + 1;
        }
    });
    std::vector<std::uint32_t> out(2 * 97);
    std::uint32_t expected = 0;
    std::size_t want = 1;
    while (expected < total) {
        const std::size_t got = ring.read(out.data(), want);
        for (std::size_t i = 0; i < got; ++i, ++expected) {
            ASSERT_EQ(out[2 * i], expected);
            ASSERT_EQ(out[2 * i + 1], ~expected);
        }
        // Read sizes cycle through 1..97, which is why out holds 97 frames.
        want = want % 97 + 1;
    }
    producer.join();
    // The consumer stopped at exactly `total`, so nothing may remain once the producer has
    // finished.
    EXPECT_EQ(ring.readable(), 0u);
    EXPECT_EQ(ring.written(), static_cast<std::uint64_t>(total));
}

// The lock-free ring between the player's worker and its audio callback.
#include "app/spsc_ring.h"

#include <gtest/gtest.h>

#include <thread>

namespace qel {
namespace {

struct Slot {
  std::uint64_t sequence = 0;
  std::uint64_t check = 0;  // written after `sequence`: a torn read shows
};

TEST(SpscRing, FullAndEmptyAtTheirBounds) {
  SpscRing<Slot> ring(3);
  EXPECT_EQ(ring.BeginRead(), nullptr);
  for (std::uint64_t i = 0; i < 3; ++i) {
    Slot* slot = ring.BeginWrite();
    ASSERT_NE(slot, nullptr);
    slot->sequence = i;
    ring.EndWrite();
  }
  EXPECT_EQ(ring.BeginWrite(), nullptr);
  EXPECT_EQ(ring.Size(), 3u);
  ASSERT_NE(ring.BeginRead(), nullptr);
  EXPECT_EQ(ring.BeginRead()->sequence, 0u);
  ring.EndRead();
  ASSERT_NE(ring.BeginWrite(), nullptr);  // wraps onto the slot just read
  ring.BeginWrite()->sequence = 3;
  ring.EndWrite();
  for (std::uint64_t i = 1; i <= 3; ++i) {
    ASSERT_NE(ring.BeginRead(), nullptr);
    EXPECT_EQ(ring.BeginRead()->sequence, i);
    ring.EndRead();
  }
  EXPECT_EQ(ring.BeginRead(), nullptr);
}

// Every slot arrives once, in order and whole, with both sides spinning on a
// small ring so each index wraps many times.
TEST(SpscRing, CarriesEverySlotInOrderBetweenTwoThreads) {
  constexpr std::uint64_t kCount = 200000;
  SpscRing<Slot> ring(7);
  std::thread producer([&] {
    for (std::uint64_t i = 0; i < kCount;) {
      Slot* slot = ring.BeginWrite();
      if (slot == nullptr) continue;
      slot->sequence = i;
      slot->check = i * 2654435761u;
      ring.EndWrite();
      ++i;
    }
  });
  std::uint64_t expected = 0;
  std::uint64_t bad = 0;
  while (expected < kCount) {
    const Slot* slot = ring.BeginRead();
    if (slot == nullptr) continue;
    bad += slot->sequence != expected || slot->check != expected * 2654435761u;
    ring.EndRead();
    ++expected;
  }
  producer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(ring.BeginRead(), nullptr);
}

}  // namespace
}  // namespace qel

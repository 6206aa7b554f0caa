// A fixed ring of slots between one producer thread and one consumer thread,
// without locks: each side owns one index and publishes it with release
// ordering, so a slot's contents are complete before the other side sees it.
// Slots are written and read in place; nothing allocates after construction.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace qel {

template <typename T>
class SpscRing {
 public:
  // `capacity` slots, allocated once.
  explicit SpscRing(std::size_t capacity) : slots_(capacity) {}
  // Every slot a copy of `prototype`, for slots that own their storage.
  SpscRing(std::size_t capacity, const T& prototype) : slots_(capacity, prototype) {}

  // Producer: the next free slot, or null when the ring is full. The slot is
  // the consumer's only after EndWrite.
  T* BeginWrite() {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == slots_.size()) return nullptr;
    return &slots_[head % slots_.size()];
  }
  void EndWrite() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Consumer: the oldest written slot, or null when the ring is empty. The
  // slot is the producer's again after EndRead.
  const T* BeginRead() {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail) return nullptr;
    return &slots_[tail % slots_.size()];
  }
  void EndRead() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // The blocking forms, for two threads that may sleep (never an audio
  // callback): a side that finds the ring full or empty sleeps on the other
  // side's index until it moves. EndWriteAndWake and EndReadAndWake wake it.
  T* WaitToWrite() {
    for (;;) {
      const std::size_t head = head_.load(std::memory_order_relaxed);
      const std::size_t tail = tail_.load(std::memory_order_acquire);
      if (head - tail != slots_.size()) return &slots_[head % slots_.size()];
      tail_.wait(tail, std::memory_order_acquire);
    }
  }
  const T* WaitToRead() {
    for (;;) {
      const std::size_t tail = tail_.load(std::memory_order_relaxed);
      const std::size_t head = head_.load(std::memory_order_acquire);
      if (head != tail) return &slots_[tail % slots_.size()];
      head_.wait(head, std::memory_order_acquire);
    }
  }
  void EndWriteAndWake() {
    EndWrite();
    head_.notify_one();
  }
  void EndReadAndWake() {
    EndRead();
    tail_.notify_one();
  }

  // Slots written and not yet read; exact only on the side that calls it
  // while the other is idle, a lower or upper bound otherwise.
  std::size_t Size() const { return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire); }
  std::size_t capacity() const { return slots_.size(); }

 private:
  std::vector<T> slots_;
  // Apart, so the two threads do not share a cache line.
  alignas(64) std::atomic<std::size_t> head_{0};  // slots written: the producer's
  alignas(64) std::atomic<std::size_t> tail_{0};  // slots read: the consumer's
};

}  // namespace qel

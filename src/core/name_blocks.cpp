// SPDX-License-Identifier: MIT
// The blocks under GrowBuffer: malloc for small ones, mappings of their
// own for big ones.
#include "core/name_blocks.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace qm::detail {

namespace {

constexpr std::size_t kMapBytes = std::size_t{1} << 20;
constexpr std::size_t kPageBytes = 4096;

std::size_t RoundToPages(std::size_t bytes) noexcept {
  return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
}

void* MapBytes(std::size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

// Asks for huge pages where the kernel leaves them to the program: the
// sort reads its arrays in random order, and with 4 KiB pages most of the
// time goes into page faults and TLB misses. At most one partly used huge
// page per block is the price.
void PreferHugePages(void* block, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  if (bytes >= 2 * kMapBytes) madvise(block, bytes, MADV_HUGEPAGE);
#endif
}

}  // namespace

void* GrowBlock(void* block, std::size_t used, std::size_t& capacity, std::size_t wanted) {
  std::size_t grown = capacity + capacity / 2;
  if (grown < wanted) grown = wanted;
  if (grown < 64) grown = 64;
  if (grown < kMapBytes) {
    void* moved = std::realloc(block, grown);
    if (!moved) throw std::bad_alloc();
    capacity = grown;
    return moved;
  }
  grown = RoundToPages(grown);
  void* moved;
  if (capacity >= kMapBytes) {
    moved = mremap(block, capacity, grown, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
  } else {
    moved = MapBytes(grown);
    if (used) std::memcpy(moved, block, used);
    std::free(block);
  }
  PreferHugePages(moved, grown);
  capacity = grown;
  return moved;
}

void* ShrinkBlock(void* block, std::size_t used, std::size_t& capacity) noexcept {
  if (capacity < kMapBytes) {
    if (used == 0 || used == capacity) return block;
    void* moved = std::realloc(block, used);
    if (moved) capacity = used;
    return moved ? moved : block;
  }
  // A mapping stays one (of at least kMapBytes), cut down to whole pages.
  const std::size_t kept = RoundToPages(used < kMapBytes ? kMapBytes : used);
  if (kept < capacity && mremap(block, capacity, kept, 0) != MAP_FAILED) capacity = kept;
  return block;
}

void FreeBlock(void* block, std::size_t capacity) noexcept {
  if (capacity >= kMapBytes) {
    munmap(block, capacity);
  } else {
    std::free(block);
  }
}

}  // namespace qm::detail

// SPDX-License-Identifier: MIT
// The memory the name list grows in: NameSpan, the packed place of one
// name in a byte arena, and GrowBuffer, a growable array of plain values
// whose big blocks are mappings of their own that grow in place with
// mremap and go back to the system as soon as they are freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace qm {

// Where one name lies in a byte arena: a 40-bit offset and a 24-bit length
// in one word, so that a million names cost 8 bytes each to index.
class NameSpan {
 public:
  static constexpr std::uint64_t kMaxOffset = (std::uint64_t{1} << 40) - 1;
  static constexpr std::size_t kMaxLength = (std::size_t{1} << 24) - 1;

  constexpr NameSpan() noexcept = default;
  NameSpan(std::uint64_t offset, std::size_t length) {
    if (offset > kMaxOffset || length > kMaxLength) throw std::length_error("name too long");
    bits_ = (offset << 24) | length;
  }
  constexpr std::uint64_t offset() const noexcept { return bits_ >> 24; }
  constexpr std::size_t length() const noexcept { return bits_ & kMaxLength; }

 private:
  std::uint64_t bits_ = 0;
};

namespace detail {
// Raw storage of GrowBuffer. Blocks under 1 MiB come from malloc; larger
// ones are mappings of their own that grow with mremap, never copied, and
// go back to the system as soon as they are freed, so that a big fill
// neither holds two copies of an arena while it grows nor keeps memory
// after it is cleared. Sizes are in bytes.
void* GrowBlock(void* block, std::size_t used, std::size_t& capacity, std::size_t wanted);
void* ShrinkBlock(void* block, std::size_t used, std::size_t& capacity) noexcept;
void FreeBlock(void* block, std::size_t capacity) noexcept;
}  // namespace detail

// A growable array of trivially copyable values on detail's blocks.
template <class T>
class GrowBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowBuffer() noexcept = default;
  GrowBuffer(GrowBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  GrowBuffer& operator=(GrowBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~GrowBuffer() { Release(); }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }

  // Makes room for `count` values in all; the contents are kept.
  void Reserve(std::size_t count) {
    if (count <= capacity_ / sizeof(T)) return;
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    data_ = static_cast<T*>(detail::GrowBlock(data_, size_ * sizeof(T), capacity_, count * sizeof(T)));
  }
  // Sets the size; new values are left unset.
  void Resize(std::size_t count) {
    Reserve(count);
    size_ = count;
  }
  void Append(const T* values, std::size_t count) {
    Reserve(size_ + count);
    if (count) std::memcpy(static_cast<void*>(data_ + size_), values, count * sizeof(T));
    size_ += count;
  }
  void PushBack(const T& value) { Append(&value, 1); }
  // Gives back the capacity beyond the size.
  void ShrinkToFit() noexcept {
    data_ = static_cast<T*>(detail::ShrinkBlock(data_, size_ * sizeof(T), capacity_));
  }
  void Release() noexcept {
    detail::FreeBlock(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // in bytes
};

}  // namespace qm

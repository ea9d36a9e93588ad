// SPDX-License-Identifier: MIT
// The fast sort of a fill, exact to the reference comparison: short
// collation keys sorted eight bytes at a time.
#include "core/name_sort.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/name_order.h"

namespace qm {

namespace {

using detail::AppendUpperChar;

// The upper-case form of every byte below 128 under the current LC_CTYPE,
// worked out once per sort through the same path as UpperKey.
class AsciiUpper {
 public:
  AsciiUpper() {
    std::string out;
    for (int b = 0; b < 128; ++b) {
      const char c = static_cast<char>(b);
      out.clear();
      AppendUpperChar(std::string_view(&c, 1), 0, out);
      forms_[b] = out;
      const bool one = out.size() == 1 && (out[0] != '\0' || b == 0);
      single_[b] = one ? out[0] : '\0';
      allSingle_ = allSingle_ && one;
      const char plain = b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : c;
      plainLetters_ = plainLetters_ && one && out[0] == plain;
    }
  }
  // True when every byte below 128 maps to exactly one byte, so an ASCII
  // name's key is its bytes mapped one by one.
  bool AllSingle() const noexcept { return allSingle_; }
  // True when that mapping is just a-z to A-Z, as in C and C.UTF-8.
  bool PlainLetters() const noexcept { return plainLetters_; }
  char Single(unsigned char b) const noexcept { return single_[b]; }

  void Append(std::string_view name, std::string& out) const {
    for (std::size_t i = 0; i < name.size();) {
      const auto b = static_cast<unsigned char>(name[i]);
      if (b < 0x80) {
        if (allSingle_) {
          out.push_back(single_[b]);
        } else {
          out.append(forms_[b]);
        }
        ++i;
      } else {
        i += AppendUpperChar(name, i, out);
      }
    }
  }

 private:
  std::array<std::string, 128> forms_;
  std::array<char, 128> single_{};
  bool allSingle_ = true;
  bool plainLetters_ = true;
};

constexpr std::uint64_t kEveryByte = 0x0101010101010101;

bool IsAscii(std::string_view s) noexcept {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    any |= word;
  }
  for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & (kEveryByte * 0x80)) == 0;
}

// Eight ASCII bytes (in memory order) with a-z turned into A-Z, all at once:
// adding 0x80 - 'a' to a byte sets its top bit from 'a' on, adding
// 0x80 - 'z' - 1 from past 'z' on; no byte below 0x80 carries over.
std::uint64_t UpperAsciiWord(std::uint64_t word) noexcept {
  const std::uint64_t fromA = word + kEveryByte * (0x80 - 'a');
  const std::uint64_t pastZ = word + kEveryByte * (0x80 - 'z' - 1);
  const std::uint64_t letters = fromA & ~pastZ & (kEveryByte * 0x80);
  return word ^ (letters >> 2);
}

// The number of collation levels of the current locale. glibc's C, POSIX
// and C.UTF-8 locales have none: there strcoll is strcmp and strxfrm a
// copy. Elsewhere the count is unknown (-1) and strxfrm is always used.
int CollationRules() noexcept {
#ifdef __GLIBC__
  return static_cast<int>(reinterpret_cast<std::intptr_t>(nl_langinfo(_NL_COLLATE_NRULES)));
#else
  return -1;
#endif
}

// One sort record: eight key bytes at the current depth, big-endian so that
// integer order is byte order, and the entry they belong to. Packed: at a
// million names every byte per record counts.
struct __attribute__((packed)) SortRecord {
  std::uint64_t chunk;
  std::uint32_t entry;
};

std::uint64_t LoadChunk(const unsigned char* p, std::size_t available) noexcept {
  if (available >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < 8; ++k) v = (v << 8) | (k < available ? p[k] : 0u);
  return v;
}

// The collation key of every entry, computed once, kept short. In byte
// order (strcoll is strcmp) the key is the upper-case name, and an ASCII
// name is its own key, mapped through the ASCII table, storing nothing.
// Under collation rules only the first level of strxfrm's output is kept,
// up to and including its first separator byte (1): it decides nearly
// every comparison, and it takes a fraction of the whole key's memory.
// Names that tie through it are put in order by the reference comparison
// itself. That is also what keeps the order exact: glibc's strcoll and
// strxfrm can disagree on the last, position-based level (for instance
// on "X._Y" against "XY"), never on the first.
class KeyStore {
 public:
  KeyStore(const char* arena, std::span<const NameSpan> names)
      : arena_(arena),
        names_(names),
        byteOrder_(CollationRules() == 0),
        derived_(byteOrder_ && upper_.AllSingle()),
        plainLetters_(upper_.PlainLetters()) {
    keys_.Resize(names.size());
  }

  void Build();
  // Eight stored key bytes of an entry from `depth` on, zero after them.
  std::uint64_t Chunk(std::uint32_t entry, std::size_t depth) const noexcept;
  // Whether keys that tie through all their stored bytes are truly equal
  // (byte order); otherwise such ties go to the reference comparison.
  bool TiesAreEqual() const noexcept { return byteOrder_; }
  std::string_view Name(std::uint32_t entry) const noexcept {
    return {arena_ + names_[entry].offset(), names_[entry].length()};
  }
  // Chunk reads an entry's key word, then its name's span or stored bytes,
  // then those bytes: three dependent cache misses in random order. These
  // start the first two, and the last, some entries ahead.
  void PrefetchIndex(std::uint32_t entry) const noexcept {
    __builtin_prefetch(&keys_[entry]);
    __builtin_prefetch(&names_[entry]);
  }
  void PrefetchBytes(std::uint32_t entry, std::size_t depth) const noexcept {
    const Key key = keys_[entry];
    __builtin_prefetch(key.derived() ? arena_ + names_[entry].offset() + depth
                                     : bytes_.data() + key.offset() + depth);
  }

 private:
  // One word per entry: where its stored bytes start (38 bits), how many
  // are stored (25 bits), and whether it is derived from the name instead.
  class Key {
   public:
    Key() noexcept = default;
    Key(std::uint64_t offset, std::size_t length, bool derived) {
      if (offset >= (std::uint64_t{1} << 38) || length >= (std::size_t{1} << 25)) {
        throw std::length_error("collation keys too long");
      }
      bits_ = (offset << 26) | (std::uint64_t{length} << 1) | (derived ? 1 : 0);
    }
    std::uint64_t offset() const noexcept { return bits_ >> 26; }
    std::size_t length() const noexcept { return (bits_ >> 1) & ((1u << 25) - 1); }
    bool derived() const noexcept { return bits_ & 1; }

   private:
    std::uint64_t bits_ = 0;
  };

  Key Store(std::string_view name);
  std::size_t Transform(const std::string& upper);
  std::uint64_t DerivedChunk(std::string_view name, std::size_t depth) const noexcept;

  const char* arena_;
  std::span<const NameSpan> names_;
  AsciiUpper upper_;
  bool byteOrder_;
  bool derived_;
  bool plainLetters_;
  GrowBuffer<Key> keys_;
  GrowBuffer<char> bytes_;
  std::string scratch_;
};

void KeyStore::Build() {
  std::size_t nameBytes = 0;
  for (const NameSpan& span : names_) nameBytes += span.length();
  bytes_.Reserve(byteOrder_ ? nameBytes / 2 : 2 * nameBytes + 64);  // a first guess
  for (std::uint32_t i = 0; i < names_.size(); ++i) {
    const std::string_view name = Name(i);
    keys_[i] = derived_ && IsAscii(name) ? Key(0, 0, true) : Store(name);
  }
}

// Writes strxfrm of `upper` at the end of the key bytes (not yet counted
// as used) and returns its length.
std::size_t KeyStore::Transform(const std::string& upper) {
  std::size_t room = 8 * upper.size() + 32;
  for (;;) {
    bytes_.Reserve(bytes_.size() + room);
    const std::size_t need = std::strxfrm(bytes_.data() + bytes_.size(), upper.c_str(), room);
    if (need < room) return need;
    room = need + 1;
  }
}

KeyStore::Key KeyStore::Store(std::string_view name) {
  scratch_.clear();
  upper_.Append(name, scratch_);
  const std::uint64_t offset = bytes_.size();
  std::size_t length = scratch_.size();
  if (byteOrder_) {
    bytes_.Append(scratch_.data(), length);
  } else {
    length = Transform(scratch_);
    const char* begin = bytes_.data() + offset;
    if (const void* separator = std::memchr(begin, '\1', length)) {
      length = static_cast<std::size_t>(static_cast<const char*>(separator) - begin) + 1;
    }
    bytes_.Resize(offset + length);
  }
  return Key(offset, length, false);
}

std::uint64_t KeyStore::DerivedChunk(std::string_view name, std::size_t depth) const noexcept {
  if (plainLetters_ && depth + 8 <= name.size()) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + depth, 8);
    return __builtin_bswap64(UpperAsciiWord(word));
  }
  std::uint64_t v = 0;
  for (std::size_t k = depth; k < depth + 8; ++k) {
    const char c = k < name.size() ? upper_.Single(static_cast<unsigned char>(name[k])) : '\0';
    v = (v << 8) | static_cast<unsigned char>(c);
  }
  return v;
}

std::uint64_t KeyStore::Chunk(std::uint32_t entry, std::size_t depth) const noexcept {
  const Key key = keys_[entry];
  if (key.derived()) return DerivedChunk(Name(entry), depth);
  const std::size_t available = depth < key.length() ? key.length() - depth : 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + key.offset() + depth);
  return LoadChunk(p, available);
}

struct Range {
  std::size_t begin;
  std::size_t end;
  std::size_t depth;
};

void SortByChunk(SortRecord* first, SortRecord* last) {
  const std::uint64_t c = first->chunk;
  if (std::all_of(first, last, [c](const SortRecord& r) { return r.chunk == c; })) return;
  std::sort(first, last, [](const SortRecord& a, const SortRecord& b) { return a.chunk < b.chunk; });
}

void LoadChunks(SortRecord* recs, std::size_t count, std::size_t depth, const KeyStore& keys) {
  constexpr std::size_t kAhead = 8;
  for (std::size_t k = 0; k < count; ++k) {
    if (k + 2 * kAhead < count) keys.PrefetchIndex(recs[k + 2 * kAhead].entry);
    if (k + kAhead < count) keys.PrefetchBytes(recs[k + kAhead].entry, depth);
    recs[k].chunk = keys.Chunk(recs[k].entry, depth);
  }
}

void SortByReference(SortRecord* first, SortRecord* last, const KeyStore& keys) {
  std::stable_sort(first, last, [&keys](const SortRecord& a, const SortRecord& b) {
    return CompareNames(keys.Name(a.entry), keys.Name(b.entry)) < 0;
  });
}

// Sorts the records eight key bytes at a time: a range is ordered by its
// chunks, then every run of equal chunks whose keys go on is ordered by
// the next eight bytes. A run whose chunk ends in a zero byte holds keys
// whose stored bytes all ended there alike: equal names, or, under
// collation rules, names that the reference comparison must order.
void MultiKeySort(SortRecord* recs, std::size_t count, const KeyStore& keys) {
  std::vector<Range> todo{{0, count, 0}};
  while (!todo.empty()) {
    const Range r = todo.back();
    todo.pop_back();
    SortByChunk(recs + r.begin, recs + r.end);
    for (std::size_t run = r.begin; run < r.end;) {
      std::size_t next = run + 1;
      while (next < r.end && recs[next].chunk == recs[run].chunk) ++next;
      const bool tie = next - run > 1;
      if (tie && (recs[run].chunk & 0xFF) != 0) {
        LoadChunks(recs + run, next - run, r.depth + 8, keys);
        todo.push_back({run, next, r.depth + 8});
      } else if (tie && !keys.TiesAreEqual()) {
        SortByReference(recs + run, recs + next, keys);
      }
      run = next;
    }
  }
}

}  // namespace

void SortNames(const char* arena, std::span<NameSpan> names) {
  const std::size_t count = names.size();
  if (count < 2) return;
  if (count > UINT32_MAX) throw std::length_error("too many names to sort");
  GrowBuffer<SortRecord> recs;
  recs.Resize(count);
  {
    KeyStore keys(arena, names);
    keys.Build();
    for (std::uint32_t i = 0; i < count; ++i) recs[i] = SortRecord{keys.Chunk(i, 0), i};
    MultiKeySort(recs.data(), count, keys);
  }
  GrowBuffer<NameSpan> sorted;
  sorted.Resize(count);
  for (std::size_t k = 0; k < count; ++k) sorted[k] = names[recs[k].entry];
  recs.Release();
  std::copy(sorted.data(), sorted.data() + count, names.begin());
}

}  // namespace qm

// SPDX-License-Identifier: MIT
#include "core/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_map>

#include "core/fileops.h"

namespace qm {

namespace {

// --- CRC-32C ----------------------------------------------------------------------

std::array<std::uint32_t, 256> MakeCrcTable() {
  // An entry is what one byte value leaves after its eight bits went through the reversed
  // Castagnoli polynomial, low bit first. Entry 128 shows it: seven plain shifts bring it down to
  // 1, and the eighth takes the polynomial in, which gives 0x82F63B78.
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    table[i] = c;
  }
  return table;
}

std::uint32_t CrcByTable(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  // Built at the first call and shared by later ones; the language makes this first build run once
  // even if several threads arrive together.
  static const std::array<std::uint32_t, 256> table = MakeCrcTable();
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// The processor's own instruction: a plan of a million moves is checked in
// a few milliseconds rather than a tenth of a second.
__attribute__((target("sse4.2"))) std::uint32_t CrcByInstruction(std::uint32_t crc, const unsigned char* p,
                                                                 std::size_t n) {
  // Whole words first, then the rest byte by byte: 20 bytes take two steps of eight and four of
  // one. The copy into a word allows for data that does not start on a multiple of eight.
  std::uint64_t c = crc;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
  }
  std::uint32_t c32 = static_cast<std::uint32_t>(c);
  for (; n > 0; --n, ++p) c32 = __builtin_ia32_crc32qi(c32, *p);
  return c32;
}
#endif

std::uint32_t Crc32c(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // The register starts as all ones, so that zero bytes at the front change the sum too, and is
  // inverted once more at the end. Both ways of counting take and return the bare register, so
  // they give the same sum and can be exchanged freely.
  std::uint32_t crc = ~0u;
#if defined(__x86_64__)
  // Asked once and remembered. The instruction is compiled in whatever the build's target is, so
  // it must not be called on a processor that lacks it.
  static const bool hasInstruction = __builtin_cpu_supports("sse4.2");
  crc = hasInstruction ? CrcByInstruction(crc, p, bytes.size()) : CrcByTable(crc, p, bytes.size());
#else
  crc = CrcByTable(crc, p, bytes.size());
#endif
  return ~crc;
}

// --- Records ----------------------------------------------------------------------
// A record: u32 length of type and payload, u8 type, payload, u32 CRC-32C
// of type and payload; numbers little-endian, counts and lengths as
// LEB128 varints.

constexpr std::string_view kHeader = "QUILLMARK-JOURNAL 1\n";
// Where AppendPlan closes one record and opens the next. It is no hard limit: the move that
// crosses it still goes into the record.
constexpr std::size_t kPlanRecordBytes = std::size_t{1} << 20;
// A length above this, 67108864 bytes, is taken by Parse for damage and ends the sound part, so
// what is written has to stay below it.
constexpr std::uint32_t kMaxRecord = 1u << 26;

// These numbers stand in the file, so a type keeps its number; one that Apply does not know ends
// what is read.
enum class Type : std::uint8_t { Begin = 1, Plan = 2, Fates = 3, End = 4 };

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutVarint(std::string& out, std::uint64_t v) {
  // Seven bits to a byte, the lowest first, with the top bit set while more follow: 300 leaves
  // 0x2C in the low seven bits and 2 above, and is written as AC 02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
void PutBytes(std::string& out, std::string_view bytes) {
  // The length goes first, so the bytes themselves may hold anything, line feeds and zero bytes
  // included.
  PutVarint(out, bytes.size());
  out.append(bytes);
}

// Opens a record of `type` in `out`; Close fills in its length and checksum.
std::size_t Open(std::string& out, Type type) {
  // An offset rather than a pointer, as the string may move in memory while the payload is added.
  const std::size_t at = out.size();
  PutU32(out, 0);
  out.push_back(static_cast<char>(type));
  return at;
}
void Close(std::string& out, std::size_t at) {
  // The type byte counts, the four bytes of the length do not. An End record has a body of 9, one
  // for the type and eight for the id, and takes 17 bytes in all.
  const std::size_t body = out.size() - at - 4;
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((body >> (8 * i)) & 0xFF);
  // The sum is worked out before PutU32 adds its first byte, so the view into the string is no
  // longer used when the string grows.
  PutU32(out, Crc32c(std::string_view(out).substr(at + 4, body)));
}

// Reads fields in turn from bytes that may be damaged. The first read that fails makes all later
// ones fail and give zero or nothing, so a caller can read several fields and ask Ok once. What
// Bytes returns points into the buffer given, which has to outlive it.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool Ok() const noexcept { return ok_; }
  bool AtEnd() const noexcept { return at_ == bytes_.size(); }
  std::uint8_t U8() {
    if (!Need(1)) return 0;
    return static_cast<std::uint8_t>(bytes_[at_++]);
  }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    if (!Need(4)) return 0;
    // Through unsigned char, since a plain char of 0x80 or more could be negative and would spread
    // ones over the higher bits.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(bytes_[at_++])} << (8 * i);
    return v;
  }
  std::uint64_t U64() {
    std::uint64_t v = 0;
    if (!Need(8)) return 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(bytes_[at_++])} << (8 * i);
    return v;
  }
  std::uint64_t Varint() {
    std::uint64_t v = 0;
    // At most ten bytes, at shifts 0 to 63. If the tenth still says that more follow, the number
    // is refused rather than shifted out of range.
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint8_t b = U8();
      if (!ok_) return 0;
      v |= std::uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return v;
    }
    ok_ = false;
    return 0;
  }
  std::string_view Bytes() {
    const std::uint64_t n = Varint();
    if (!Need(n)) return {};
    const std::string_view v = bytes_.substr(at_, n);
    at_ += n;
    return v;
  }

 private:
  bool Need(std::uint64_t n) {
    // Compared with what is left, not added to the position: a damaged length near the top of 64
    // bits would wrap round in a sum and pass. The position never goes beyond the size, so the
    // subtraction cannot wrap.
    if (ok_ && n <= bytes_.size() - at_) return true;
    ok_ = false;
    return false;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Applies one record's payload to the commands read so far; false where it
// does not make sense, which ends the sound part of the journal.
bool Apply(Type type, Reader& r, std::vector<JournaledCommand>& commands,
           std::unordered_map<std::uint64_t, std::size_t>& byId) {
  // All four record types start with the id of their command, which lets the records of several
  // commands stand mixed in one journal.
  const std::uint64_t id = r.U64();
  if (!r.Ok()) return false;
  if (type == Type::Begin) {
    JournaledCommand c;
    c.id = id;
    const std::uint8_t kind = r.U8();
    if (kind < 1 || kind > 3) return false;
    c.kind = static_cast<JournalKind>(kind);
    c.folder = std::string(r.Bytes());
    c.token = std::string(r.Bytes());
    c.planned = r.Varint();
    // Bytes left over are as wrong as bytes missing. An id that is already there is refused too,
    // as later records could not tell the two commands apart.
    if (!r.Ok() || !r.AtEnd() || byId.contains(id) || c.folder.empty() || c.folder[0] != '/') return false;
    // The position is kept rather than a pointer, because the vector moves its commands when it
    // grows.
    byId.emplace(id, commands.size());
    commands.push_back(std::move(c));
    return true;
  }
  const auto found = byId.find(id);
  // Plan, Fates and End need a Begin before them; there is nothing they could be added to.
  if (found == byId.end()) return false;
  JournaledCommand& c = commands[found->second];
  switch (type) {
    case Type::Plan: {
      // A record counts whole or not at all: its moves are taken in only
      // once all of it is read.
      const std::uint64_t first = r.Varint(), count = r.Varint();
      // Plans have to follow on without a gap or overlap. With 5 moves planned and 3 read, the
      // next record must start at 3 and hold at most 2. This same check keeps the moves within the
      // planned number, so the subtraction does not go below zero.
      if (!r.Ok() || first != c.moves.Size() || count > c.planned - first) return false;
      std::vector<std::pair<std::string_view, std::string_view>> moves;
      // A false count does no harm to the loop's length: it stops at the first read that fails.
      for (std::uint64_t k = 0; k < count && r.Ok(); ++k) {
        const std::string_view from = r.Bytes(), to = r.Bytes();
        moves.emplace_back(from, to);
      }
      if (!r.Ok() || !r.AtEnd()) return false;
      for (const auto& [from, to] : moves) c.moves.Add(from, to);
      // Keeps one fate beside each move; those just added are Unknown until a Fates record names
      // them.
      c.fates.resize(c.moves.Size(), MoveFate::Unknown);
      return true;
    }
    case Type::Fates: {
      const std::uint64_t count = r.Varint();
      std::vector<std::pair<std::size_t, MoveFate>> fates;
      // Starts before the first move, as in AppendFates, so a first step of 1 means move 0.
      std::int64_t index = -1;
      for (std::uint64_t k = 0; k < count && r.Ok(); ++k) {
        const std::uint64_t v = r.Varint();
        const std::uint64_t zz = v >> 2;
        // The low bit holds the sign, the rest the size: 4 gives 2, and 1 gives -1. With move 3
        // before it, move 5 is a step of 2, held as 4 and shifted left by two to make room for the
        // fate.
        const std::int64_t delta = static_cast<std::int64_t>(zz >> 1) ^ -static_cast<std::int64_t>(zz & 1);
        index += delta;
        const auto fate = static_cast<MoveFate>(v & 3);
        // A fate can only be given to a move whose Plan was read before. Unknown is never written,
        // so finding it means damage.
        if (index < 0 || static_cast<std::uint64_t>(index) >= c.fates.size() || fate == MoveFate::Unknown)
          return false;
        fates.emplace_back(static_cast<std::size_t>(index), fate);
      }
      if (!r.Ok() || !r.AtEnd()) return false;
      // Put in once the whole record proved sound; a later fate for the same move replaces an
      // earlier one.
      for (const auto& [i, fate] : fates) c.fates[i] = fate;
      return true;
    }
    case Type::End:
      if (!r.AtEnd()) return false;
      c.ended = true;
      return true;
    default: return false;
  }
}

// Takes the result of a system call directly, before another call can change errno.
int ErrnoOf(int rc) { return rc == 0 ? 0 : errno; }

// Writes all of `bytes` at the end of `fd`.
int WriteAll(int fd, std::string_view bytes) {
  // One write may take less than it was given, so what is left is offered again; a signal that
  // breaks in before anything was written counts as no error.
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this, a write that takes nothing and reports no error would keep the loop going for
    // ever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Holds a flock on the journal for as long as it lives. The lock belongs to the open file, so the
// descriptor has to stay open until the destructor has run; callers therefore end the lock's block
// before they call Reopen, which closes it.
class Lock {
 public:
  Lock(int fd, int how) : fd_(fd) {
    while (flock(fd_, how) != 0 && errno == EINTR) {
    }
  }
  ~Lock() { flock(fd_, LOCK_UN); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string JournalPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // With an empty name this gives the folder with one slash at its end, which Paths uses as its
  // prefix; the root folder does not get a second slash.
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// --- The format -------------------------------------------------------------------

namespace journal_format {

std::string_view Header() noexcept { return kHeader; }

void AppendBegin(std::string& out, const JournaledCommand& command) {
  // The fields have to come in the order in which Apply reads them.
  const std::size_t at = Open(out, Type::Begin);
  PutU64(out, command.id);
  out.push_back(static_cast<char>(command.kind));
  PutBytes(out, command.folder);
  PutBytes(out, command.token);
  PutVarint(out, command.planned);
  Close(out, at);
}

void AppendPlan(std::string& out, std::uint64_t id, const RenameStep& moves, std::size_t first,
                std::size_t count) {
  for (std::size_t i = first, end = first + count; i < end;) {
    std::size_t n = 0, bytes = 0;
    // The first move goes in whatever its size, or a pair of very long names would never be
    // written and the outer loop would not end.
    while (i + n < end && (n == 0 || bytes < kPlanRecordBytes)) {
      // The 4 allows for the two lengths. An estimate will do, as it decides nothing but where a
      // record is split.
      bytes += moves.From(i + n).size() + moves.To(i + n).size() + 4;
      ++n;
    }
    const std::size_t at = Open(out, Type::Plan);
    PutU64(out, id);
    PutVarint(out, i);
    PutVarint(out, n);
    for (std::size_t k = i; k < i + n; ++k) {
      PutBytes(out, moves.From(k));
      PutBytes(out, moves.To(k));
    }
    Close(out, at);
    i += n;
  }
}

void AppendFates(std::string& out, std::uint64_t id,
                 const std::vector<std::pair<std::uint32_t, MoveFate>>& fates) {
  if (fates.empty()) return;
  const std::size_t at = Open(out, Type::Fates);
  PutU64(out, id);
  PutVarint(out, fates.size());
  // Counts from the last index written, so moves that follow each other cost little: a step of 1
  // becomes 2, then 8 with room for the fate, and fits in one byte.
  std::int64_t last = -1;
  for (const auto& [index, fate] : fates) {
    const std::int64_t delta = static_cast<std::int64_t>(index) - last;
    const std::uint64_t zz =
        (static_cast<std::uint64_t>(delta) << 1) ^ static_cast<std::uint64_t>(delta >> 63);
    PutVarint(out, (zz << 2) | static_cast<std::uint64_t>(fate));
    last = index;
  }
  Close(out, at);
}

void AppendEnd(std::string& out, std::uint64_t id) {
  const std::size_t at = Open(out, Type::End);
  PutU64(out, id);
  Close(out, at);
}

void AppendCommand(std::string& out, const JournaledCommand& command) {
  AppendBegin(out, command);
  AppendPlan(out, command.id, command.moves, 0, command.moves.Size());
  std::vector<std::pair<std::uint32_t, MoveFate>> fates;
  // Fates still Unknown are left out, since Apply gives that fate to a move by itself.
  for (std::size_t i = 0; i < command.fates.size(); ++i) {
    if (command.fates[i] != MoveFate::Unknown)
      fates.emplace_back(static_cast<std::uint32_t>(i), command.fates[i]);
  }
  AppendFates(out, command.id, fates);
  if (command.ended) AppendEnd(out, command.id);
}

std::vector<JournaledCommand> Parse(std::string_view bytes, std::size_t* soundBytes) {
  std::vector<JournaledCommand> commands;
  std::unordered_map<std::uint64_t, std::size_t> byId;
  std::size_t sound = 0;
  // Without the header nothing is read and the sound part is 0 bytes long, which is how Open
  // recognises a file of another kind.
  if (bytes.substr(0, kHeader.size()) == kHeader) {
    sound = kHeader.size();
    for (;;) {
      Reader head(bytes.substr(sound));
      const std::uint32_t length = head.U32();
      // A length of 0 would leave no type byte to read. The four bytes of the length were read by
      // now, so taking them off the size cannot go below zero.
      if (!head.Ok() || length == 0 || length > kMaxRecord ||
          bytes.size() - sound - 4 < std::size_t{length} + 4)
        break;
      const std::string_view body = bytes.substr(sound + 4, length);
      Reader tail(bytes.substr(sound + 4 + length, 4));
      if (tail.U32() != Crc32c(body)) break;
      Reader r(body.substr(1));
      if (!Apply(static_cast<Type>(body[0]), r, commands, byId)) break;
      // Moves on only when the checksum and Apply both agreed, so this stays the end of the last
      // good record, the place where a torn journal is cut.
      sound += 4 + std::size_t{length} + 4;
    }
  }
  if (soundBytes) *soundBytes = sound;
  return commands;
}

}  // namespace journal_format

// --- The file ---------------------------------------------------------------------

std::string JournalFile::DefaultFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative path in the variable is passed over, as the XDG base directory specification asks.
  if (state && state[0] == '/') return std::string(state) + "/quillmark";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/state/quillmark";
}

JournalFile::~JournalFile() {
  if (fd_ >= 0) close(fd_);
}

bool JournalFile::Fail(const std::string& what) {
  // Uses the errno of the call that failed, so it has to be called, or errno set again, before
  // anything else changes it.
  why_ = what + ": " + std::strerror(errno);
  return false;
}

namespace {

// Makes `folder` and the folders above it that are missing; the last one
// only for its owner.
int MakeFolders(const std::string& folder) {
  // For "/a/b" the first round finds the slash at 2 and makes "/a", the second finds none and
  // makes the whole path with mode 0700. Folders that are there already are accepted.
  for (std::size_t at = 1; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), at == std::string::npos ? 0700 : 0755) != 0 && errno != EEXIST) return errno;
  }
  struct stat st;
  // EEXIST also comes back when a plain file has the name, so the last part is looked at once
  // more.
  if (stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

bool JournalFile::Open(const std::string& folder, bool create) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  why_.clear();
  if (folder.empty() || folder[0] != '/') {
    errno = ENOENT;
    return Fail("no folder for the journal");
  }
  if (const int error = create ? MakeFolders(folder) : 0; error != 0) {
    errno = error;
    return Fail(folder);
  }
  path_ = folder + "/journal";
  if (!Reopen(create)) {
    // When the caller did not ask for a new journal, a missing one is no error worth telling: the
    // result is false, but the reason stays empty.
    if (!create && errno == ENOENT) why_.clear();
    return false;
  }
  std::string bytes;
  {
    const Lock lock(fd_, LOCK_EX);
    if (!ReadLocked(bytes)) return false;
    std::size_t sound = 0;
    const std::vector<JournaledCommand> commands = journal_format::Parse(bytes, &sound);
    commands_ = commands.size();
    unended_ = static_cast<std::size_t>(
        std::count_if(commands.begin(), commands.end(), [](const JournaledCommand& c) { return !c.ended; }));
    // An empty file that Reopen has just created comes this way too and gets its header here.
    if (sound < journal_format::Header().size()) {
      // Not this format at all: the journal starts anew.
      if (ftruncate(fd_, 0) != 0 ||
          pwrite(fd_, kHeader.data(), kHeader.size(), 0) != static_cast<ssize_t>(kHeader.size()))
        return Fail(path_);
      sound = kHeader.size();
    } else if (sound < bytes.size() && ftruncate(fd_, static_cast<off_t>(sound)) != 0) {
      return Fail(path_);
    }
    // From here on this is the length up to which the journal is known to be sound; AppendLocked
    // compares the file with it.
    knownEnd_ = sound;
  }
  return KeepToBounds();
}

bool JournalFile::Reopen(bool create) {
  // O_APPEND puts each write at the end even when another process has added to the file meanwhile.
  // A symbolic link in the journal's place is refused. The old descriptor is closed after the new
  // one is open, so a failure leaves it as it was.
  const int fd =
      open(path_.c_str(), O_RDWR | (create ? O_CREAT : 0) | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(path_);
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return true;
}

bool JournalFile::ReadLocked(std::string& bytes) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return Fail(path_);
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = pread(fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(path_);
    // The file ended before the size that was asked for; the buffer is then cut to what was read.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return true;
}

// Whether `fd_` is still the file that the journal's path names: another
// process's compaction puts a new file in its place.
bool JournalFile::Current() {
  struct stat mine, named;
  return fstat(fd_, &mine) == 0 && stat(path_.c_str(), &named) == 0 && named.st_ino == mine.st_ino &&
         named.st_dev == mine.st_dev;
}

std::vector<JournaledCommand> JournalFile::ReadAll() {
  if (fd_ < 0) return {};
  std::string bytes;
  // The lock comes first and the check after it: while this process waited, another may have put a
  // new file in place, and the lock then holds the old one. In that case the new file is opened
  // and tried, three rounds at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    {
      const Lock lock(fd_, LOCK_SH);
      if (Current()) {
        if (!ReadLocked(bytes)) return {};
        return journal_format::Parse(bytes);
      }
    }
    if (!Reopen()) return {};
  }
  return {};
}

bool JournalFile::Append(std::string_view records) {
  if (fd_ < 0) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    {
      const Lock lock(fd_, LOCK_EX);
      // Checked under the lock, since records added to a file that was replaced would be lost with
      // it.
      if (Current()) return AppendLocked(records);
    }
    if (!Reopen()) return false;
  }
  errno = EAGAIN;
  return Fail(path_);
}

bool JournalFile::AppendLocked(std::string_view records) {
  struct stat mine;
  if (fstat(fd_, &mine) != 0) return Fail(path_);
  // A process that died while it wrote left a torn record at the end:
  // what comes after it would never be read.
  const std::size_t size = static_cast<std::size_t>(mine.st_size);
  // The size also differs when another process added to the journal. Say 100 bytes were known: a
  // whole End record makes it 117, all sound, and nothing is cut; 10 bytes of one make it 110, and
  // it is cut back to 100.
  if (size != knownEnd_) {
    std::string bytes;
    if (!ReadLocked(bytes)) return false;
    std::size_t sound = 0;
    journal_format::Parse(bytes, &sound);
    if (sound < journal_format::Header().size()) return Fail(path_);
    if (sound < bytes.size() && ftruncate(fd_, static_cast<off_t>(sound)) != 0) return Fail(path_);
    knownEnd_ = sound;
  }
  if (const int error = WriteAll(fd_, records); error != 0) {
    errno = error;
    // A record written in part is cut off again, so that later ones count.
    if (ftruncate(fd_, static_cast<off_t>(knownEnd_)) != 0) {
    }
    // Set again, because the ftruncate above may have left its own error there.
    errno = error;
    return Fail(path_);
  }
  knownEnd_ += records.size();
  return true;
}

bool JournalFile::KeepToBounds() {
  if (fd_ < 0) return false;
  // The counts at hand save reading the file when there seems to be nothing to do; CompactLocked
  // counts again from the file itself.
  if (commands_ <= kCommands && knownEnd_ <= kBytes) return true;
  {
    const Lock lock(fd_, LOCK_EX);
    if (!CompactLocked()) return false;
  }
  // After a compaction, by this process or another, the descriptor still means the file that was
  // replaced.
  return Reopen();
}

// Writes the commands kept to a new file and renames it over the journal;
// the caller then opens the new one.
bool JournalFile::CompactLocked() {
  if (!Current()) return true;  // another process has just done it
  std::string bytes;
  if (!ReadLocked(bytes)) return false;
  std::vector<JournaledCommand> commands = journal_format::Parse(bytes);
  commands_ = commands.size();
  if (commands.size() <= kCommands && bytes.size() <= kBytes) return true;
  // The newest first, while they fit; those not ended whatever their age.
  std::vector<std::string> encoded(commands.size());
  std::vector<bool> keep(commands.size(), false);
  std::size_t kept = 0, keptBytes = kHeader.size();
  // From the newest back. A command too large to fit is passed over, and a smaller, older one can
  // still be taken. Those not ended are what recovery works from, so they stay even when that
  // takes the journal over its bounds.
  for (std::size_t n = commands.size(); n-- > 0;) {
    journal_format::AppendCommand(encoded[n], commands[n]);
    const bool fits = kept < kCommands && keptBytes + encoded[n].size() <= kBytes;
    if (fits || !commands[n].ended) {
      keep[n] = true;
      ++kept;
      keptBytes += encoded[n].size();
    }
  }
  std::string out(kHeader);
  // Written in the old order again, oldest first, because ReplayHistory depends on it.
  for (std::size_t n = 0; n < commands.size(); ++n) {
    if (keep[n]) out += encoded[n];
  }
  const std::string fresh = path_ + ".new";
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(fresh);
  const int error = WriteAll(fd, out);
  // The contents have to reach the disk before the rename; otherwise a power failure could leave
  // the journal's name on a file without them.
  const int synced = error == 0 ? ErrnoOf(fdatasync(fd)) : error;
  close(fd);
  // If either step fails, the old journal is still under its name, and only the new file is
  // removed.
  if (synced != 0 || rename(fresh.c_str(), path_.c_str()) != 0) {
    if (synced != 0) errno = synced;
    unlink(fresh.c_str());
    return Fail(path_);
  }
  commands_ = kept;
  knownEnd_ = out.size();
  return true;
}

std::uint64_t JournalFile::NewId() {
  std::uint64_t id = 0;
  // Draws again on 0, so that is never an id. Where random bytes cannot be had, the process number
  // fills the upper half and the time in seconds the lower.
  while (id == 0) {
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
      id = static_cast<std::uint64_t>(getpid()) << 32 ^ static_cast<std::uint64_t>(time(nullptr));
    }
  }
  return id;
}

// --- One command ------------------------------------------------------------------

CommandJournal::CommandJournal(std::shared_ptr<JournalFile> file, JournalKind kind, std::string folder,
                               std::string prefix)
    : file_(std::move(file)), prefix_(std::move(prefix)) {
  command_.id = JournalFile::NewId();
  command_.kind = kind;
  command_.folder = std::move(folder);
  // Sixteen hexadecimal digits and the closing zero; an id of 255 gives "00000000000000ff".
  // RecoverOp builds the temporary names from this token.
  char token[17];
  std::snprintf(token, sizeof token, "%016llx", static_cast<unsigned long long>(command_.id));
  command_.token = token;
}

// A command whose object goes away in the normal course gets its End record here; after a crash
// there is none, and that marks it as not ended.
CommandJournal::~CommandJournal() { End(); }

void CommandJournal::End() {
  if (!begun_ || failed_ || ended_) return;
  ended_ = true;
  std::string out;
  // The last fates and the End go out in one Append. The bounds are looked at afterwards, when
  // this command too may be dropped if there is no room.
  journal_format::AppendFates(out, command_.id, unwritten_);
  unwritten_.clear();
  journal_format::AppendEnd(out, command_.id);
  if (file_->Append(out)) file_->KeepToBounds();
}

std::optional<std::uint32_t> CommandJournal::Plan(std::string_view from, std::string_view to) {
  // Names are kept without the prefix, so both sides have to start with it; with "/p/" as prefix,
  // "/p/a" is kept as "a". Once Begin has written the plan, no move can be added.
  if (begun_ || from.substr(0, prefix_.size()) != prefix_ || to.substr(0, prefix_.size()) != prefix_)
    return std::nullopt;
  return PlanNames(from.substr(prefix_.size()), to.substr(prefix_.size()));
}

std::uint32_t CommandJournal::PlanNames(std::string_view from, std::string_view to) {
  command_.moves.Add(from, to);
  // The position of the move just added, which the caller hands back to Fate.
  return static_cast<std::uint32_t>(command_.moves.Size() - 1);
}

bool CommandJournal::Begin() {
  // Set before anything is written, as Apply refuses a Plan that goes beyond the number in the
  // Begin record.
  command_.planned = command_.moves.Size();
  std::string out;
  journal_format::AppendBegin(out, command_);
  journal_format::AppendPlan(out, command_.id, command_.moves, 0, command_.moves.Size());
  begun_ = true;
  // One failure ends the journalling of this command: Fate, Flush and End do nothing afterwards.
  failed_ = !file_->Append(out);
  file_->CountCommand();
  return !failed_;
}

void CommandJournal::Fate(std::uint32_t index, MoveFate fate) {
  // A fate the journal could not read back would end what is read of it.
  if (!begun_ || failed_ || ended_ || index >= command_.moves.Size() || fate == MoveFate::Unknown) return;
  unwritten_.emplace_back(index, fate);
  // Collected to save a write and a lock for each file. Up to 511 fates can be lost if the process
  // dies; those moves stay Unknown, and RecoverOp works out their fates from the files.
  if (unwritten_.size() >= 512) Flush();
}

void CommandJournal::Flush() {
  if (!begun_ || failed_ || ended_ || unwritten_.empty()) return;
  std::string out;
  journal_format::AppendFates(out, command_.id, unwritten_);
  unwritten_.clear();
  failed_ = !file_->Append(out);
}

// --- The history of a folder -----------------------------------------------------

namespace {

// The command's moves as paths of its folder, each with its fate.
RenameStep Paths(const JournaledCommand& c, std::vector<MoveFate>* fates, bool onlyRenamed) {
  RenameStep step;
  step.SetPrefix(JournalPath(c.folder, ""));
  for (std::size_t i = 0; i < c.moves.Size(); ++i) {
    const MoveFate fate = i < c.fates.size() ? c.fates[i] : MoveFate::Unknown;
    // The history takes in what was really renamed; for an Undo or Redo all the moves are kept, to
    // be compared with what the history would do.
    if (onlyRenamed && fate != MoveFate::Renamed) continue;
    step.Add(JournalPath(c.folder, c.moves.From(i)), JournalPath(c.folder, c.moves.To(i)));
    if (fates) fates->push_back(fate);
  }
  return step;
}

// Whether an Undo or Redo's moves are the ones the history would make now.
bool SameMoves(const RenameStep& next, bool undo, const RenameStep& made) {
  if (next.Size() != made.Size()) return false;
  for (std::size_t n = 0; n < made.Size(); ++n) {
    // An undo goes from the last move to the first with both names exchanged: after a to b and c
    // to d, it has to read d to c, then b to a.
    const std::size_t i = undo ? next.Size() - 1 - n : n;
    const std::string_view from = undo ? next.To(i) : next.From(i);
    const std::string_view to = undo ? next.From(i) : next.To(i);
    if (from != made.From(n) || to != made.To(n)) return false;
  }
  return true;
}

}  // namespace

void ReplayHistory(RenameHistory& history, const std::vector<JournaledCommand>& commands,
                   std::string_view folder) {
  for (const JournaledCommand& c : commands) {
    if (c.folder != folder || !c.Whole()) continue;
    if (c.kind == JournalKind::Command) {
      history.Record(Paths(c, nullptr, /*onlyRenamed=*/true));
      continue;
    }
    const bool undo = c.kind == JournalKind::Undo;
    std::vector<MoveFate> fates;
    const RenameStep made = Paths(c, &fates, /*onlyRenamed=*/false);
    if (made.Empty()) continue;
    // Whether there is a step to undo or redo is asked first, as the next one is looked at only
    // then.
    if (!(undo ? history.CanUndo() : history.CanRedo()) ||
        !SameMoves(undo ? history.NextUndo() : history.NextRedo(), undo, made)) {
      // The history does not lead to this command (records were lost):
      // what came before it cannot be taken back safely.
      history = RenameHistory();
      continue;
    }
    std::size_t n = 0;
    // Touches no file: it answers the history with the fates from the journal, so that its steps
    // end up as they did then. The fates are handed out in the order of the calls, which has to be
    // the order that SameMoves compared.
    const RenameHistory::Mover mover = [&](const std::string&, const std::string&, std::uint32_t,
                                           const RenameHistory::MoveDone& done) {
      const MoveFate fate = fates[n++];
      if (fate == MoveFate::Renamed) {
        done(RenameOutcome::Renamed);
      } else if (fate == MoveFate::Passed) {
        done(RenameOutcome::Failed);
      } else {
        done(std::nullopt);
      }
    };
    if (undo) {
      history.Undo(mover, [] {});
    } else {
      history.Redo(mover, [] {});
    }
  }
}

// --- Recovery ---------------------------------------------------------------------

namespace {

using Kind = FileRequest::Kind;

// The folder's names as recovery goes back through the moves: what the
// listing showed, changed by each move taken back; names in other folders
// (a move into a sub-folder) are looked up.
class NamesNow {
 public:
  NamesNow(std::string folder, std::vector<std::string> listed) : folder_(std::move(folder)) {
    for (std::string& n : listed) here_.emplace(std::move(n), true);
  }
  FileOp<bool> Has(std::string name) {
    // What was listed, looked up or changed earlier comes first, since the names are those of an
    // earlier moment and the disk may say otherwise by now.
    const auto it = here_.find(name);
    if (it != here_.end()) co_return it->second;
    // The listing covers the folder itself, so a plain name that is not in it is not there; a name
    // with a slash is looked up once and remembered.
    if (name.find('/') == std::string::npos) co_return false;
    Ask look{FileRequest{Kind::Lstat, JournalPath(folder_, name), {}, 0, AT_FDCWD}};
    const bool there = (co_await look).error == 0;
    here_.emplace(std::move(name), there);
    co_return there;
  }
  void Set(std::string_view name, bool there) { here_[std::string(name)] = there; }

 private:
  std::string folder_;
  std::unordered_map<std::string, bool> here_;
};

FileOp<std::optional<struct stat>> StatusOp(std::string path) {
  // Looks at the entry itself, not at what a symbolic link points to.
  Ask look{FileRequest{Kind::Lstat, std::move(path), {}, 0, AT_FDCWD}};
  const FileAnswer answer = co_await look;
  if (answer.error != 0) co_return std::nullopt;
  co_return answer.st;
}

bool SameFile(const std::optional<struct stat>& a, const std::optional<struct stat>& b) {
  return a && b && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// The file of a move found under its temporary name `tmp` goes on to its
// new name, or back to its old one. Where a move on was cut off halfway
// (a link made, its unlink not), the temporary name is dropped. The fate of
// the move.
FileOp<MoveFate> PutBackOp(std::string tmp, std::string from, std::string to) {
  FileOp<std::optional<struct stat>> lookTmp = StatusOp(tmp);
  const std::optional<struct stat> aside = co_await lookTmp;
  if (!aside) co_return MoveFate::NotMade;
  // The new name is tried first, so a move that was cut off on its way there counts as made.
  for (const std::string* name : {&to, &from}) {
    FileOp<std::optional<struct stat>> look = StatusOp(*name);
    const std::optional<struct stat> there = co_await look;
    // Two links to one file mean that the link was made and the temporary name is left over. With
    // a count below two, the unlink would take the file's last name.
    if (SameFile(aside, there) && aside->st_nlink >= 2) {
      Ask drop{FileRequest{Kind::Unlink, tmp, {}, 0, AT_FDCWD}};
      co_await drop;
      co_return name == &to ? MoveFate::Renamed : MoveFate::NotMade;
    }
  }
  FileOp<int> onwards = NoReplaceMoveOp(tmp, to);
  if (co_await onwards == 0) co_return MoveFate::Renamed;
  FileOp<int> back = NoReplaceMoveOp(tmp, from);
  if (co_await back == 0) co_return MoveFate::NotMade;
  co_return MoveFate::Unknown;  // both names taken since: it stays where it is
}

}  // namespace

FileOp<Recovery> RecoverOp(JournaledCommand command, std::vector<std::string> names) {
  Recovery done;
  NamesNow now(command.folder, std::move(names));
  const RenameStep& moves = command.moves;
  // Moves before the first unknown one have their fates and are not visited; when none is unknown,
  // the loop below does not run at all.
  std::size_t first = moves.Size();
  for (std::size_t i = 0; i < moves.Size(); ++i) {
    if (command.fates[i] == MoveFate::Unknown) {
      first = i;
      break;
    }
  }
  // Back from the last move, each move taken back from the names, so that
  // a name that a later move of the command took over is told apart.
  for (std::size_t i = moves.Size(); i-- > first;) {
    const std::string from(moves.From(i)), to(moves.To(i));
    MoveFate fate = command.fates[i];
    if (fate == MoveFate::Unknown) {
      fate = MoveFate::NotMade;
      bool aside = false;
      for (int attempt = 0; attempt < 4 && !aside; ++attempt) {
        std::string tmp = TemporaryStem(command.token, i);
        // The names tried are the stem with ".tmp", then with "-1.tmp" up to "-3.tmp".
        if (attempt > 0) tmp += "-" + std::to_string(attempt);
        tmp += ".tmp";
        const std::size_t slash = from.rfind('/');
        // The temporary name lies in the sub-folder of the old name: for "sub/x" it gets "sub/" in
        // front.
        if (slash != std::string::npos) tmp.insert(0, from, 0, slash + 1);
        FileOp<bool> hasTmp = now.Has(tmp);
        if (!co_await hasTmp) continue;
        aside = true;
        FileOp<MoveFate> putBack =
            PutBackOp(JournalPath(command.folder, tmp), JournalPath(command.folder, from),
                      JournalPath(command.folder, to));
        fate = co_await putBack;
        if (fate == MoveFate::Unknown) {
          done.stuck.push_back(tmp);
          break;
        }
        ++done.putRight;
        now.Set(tmp, false);
        now.Set(fate == MoveFate::Renamed ? to : from, true);
      }
      // A stuck file gets no fate in the result, so its move stays Unknown.
      if (fate == MoveFate::Unknown) continue;
      if (!aside) {
        FileOp<bool> hasFrom = now.Has(from);
        const bool fromThere = co_await hasFrom;
        FileOp<bool> hasTo = now.Has(to);
        const bool toThere = co_await hasTo;
        // Both names are there: either a link was made and the old name not yet removed, or the
        // new name belongs to another file. The second leaves the move as NotMade, as does a move
        // onto its own name.
        if (fromThere && toThere && from != to) {
          FileOp<std::optional<struct stat>> lookFrom = StatusOp(JournalPath(command.folder, from));
          const std::optional<struct stat> old = co_await lookFrom;
          FileOp<std::optional<struct stat>> lookTo = StatusOp(JournalPath(command.folder, to));
          const std::optional<struct stat> made = co_await lookTo;
          if (SameFile(old, made) && old->st_nlink >= 2) {
            Ask drop{FileRequest{Kind::Unlink, JournalPath(command.folder, from), {}, 0, AT_FDCWD}};
            // Counts as renamed only when the old name is really gone.
            if ((co_await drop).error == 0) {
              fate = MoveFate::Renamed;
              ++done.putRight;
            }
          }
        } else if (!fromThere && toThere) {
          fate = MoveFate::Renamed;
        }
      }
      done.fates.emplace_back(static_cast<std::uint32_t>(i), fate);
    }
    // Take b to c, then a to b, both made, with b and c listed. The second is seen as made, and b
    // is then marked as gone and a as there. Without that, the first would still find b and be
    // taken for not made.
    if (fate == MoveFate::Renamed) {
      now.Set(to, false);
      now.Set(from, true);
    }
  }
  // Collected from the last move to the first, and handed back in the order of the moves.
  std::reverse(done.fates.begin(), done.fates.end());
  co_return done;
}

}  // namespace qm

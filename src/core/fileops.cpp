// SPDX-License-Identifier: MIT
#include "core/fileops.h"

#include "core/paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace qm {

namespace {

using Kind = FileRequest::Kind;

int ErrnoOf(int rc) { return rc == 0 ? 0 : errno; }

int SystemLstat(const std::string& path, struct stat& st) { return ErrnoOf(::lstat(path.c_str(), &st)); }

// Errors of renameat2 that mean "this file system cannot do RENAME_NOREPLACE".
bool IsUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// Errors of link() that mean "no hard link possible here", as opposed to a
// real answer about the names (EEXIST, ENOENT, EACCES, ...).
bool LinkUnavailable(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EMLINK;
}

// The temporary name of a move's `attempt`: from the stem given (a
// journaled move's, which recovery finds again), or else one of the
// process's own.
std::string TemporaryNameBeside(const std::string& from, TemporaryNaming naming, int attempt) {
  static std::atomic<unsigned> counter{0};
  std::string name = FolderPrefix(from);
  if (naming.token.empty()) {
    name += ".qm-rename-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  } else {
    name += TemporaryStem(naming.token, naming.index);
    if (attempt > 0) name += "-" + std::to_string(attempt);
  }
  return name + ".tmp";
}

FileRequest Request(Kind kind, std::string path, std::string to = {}, unsigned flags = 0) {
  return FileRequest{kind, std::move(path), std::move(to), flags, AT_FDCWD};
}

// The mount table, as /proc/self/mountinfo gives it: the kernel marks that
// file (POLLPRI) on every mount and unmount. A device number is handed to
// the next file system once its own is unmounted (every FUSE mount's is),
// and a folder's path may lead into another mount once one is made on it,
// so what a device number or a path showed holds only while its mounts
// stay as they were.
class MountWatch {
 public:
  struct Mount {
    dev_t device;
    std::string id, point;  // the mount's id and where it is mounted
    std::string what;       // id, root, mount point, type and source
  };
  using Table = std::vector<Mount>;

  MountWatch() : fd_(open(kTable, O_RDONLY | O_CLOEXEC)) {}
  ~MountWatch() {
    if (fd_ >= 0) close(fd_);
  }
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;
  // Whether changes are seen at all (not where /proc is missing).
  bool Watching() const noexcept { return fd_ >= 0; }
  // Whether the table changed since last asked: each change is told once.
  bool Changed() const noexcept {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLPRI, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
  }

  static Table Read() {
    Table mounts;
    const int fd = open(kTable, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return mounts;
    std::string table;
    char block[16384];
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;)
      table.append(block, static_cast<std::size_t>(n));
    close(fd);
    std::size_t start = 0;
    while (start < table.size()) {
      std::size_t end = table.find('\n', start);
      if (end == std::string::npos) end = table.size();
      const std::string_view line(table.data() + start, end - start);
      start = end + 1;
      // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE SOURCE SUPEROPTIONS"
      std::vector<std::string_view> fields;
      for (std::size_t f = 0; f < line.size();) {
        const std::size_t space = std::min(line.find(' ', f), line.size());
        fields.push_back(line.substr(f, space - f));
        f = space + 1;
      }
      const auto dash = std::find(fields.begin(), fields.end(), "-");
      if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3) continue;
      unsigned major = 0, minor = 0;
      if (std::sscanf(std::string(fields[2]).c_str(), "%u:%u", &major, &minor) != 2) continue;
      Mount m{makedev(major, minor), std::string(fields[0]), Unescaped(fields[4]), {}};
      for (const std::string_view field : {fields[0], fields[3], fields[4], dash[1], dash[2]}) {
        m.what += field;
        m.what += ' ';
      }
      mounts.push_back(std::move(m));
    }
    return mounts;
  }
  // The mounts of a device, as one text; "" where it has none.
  static std::string MountsOf(const Table& table, dev_t device) {
    std::string text;
    for (const Mount& m : table) {
      if (m.device == device) text += m.what + '\n';
    }
    return text;
  }
  // The id of the mount that a folder's path (up to its last "/") leads
  // into, by the longest mount point it starts with; relative paths from
  // the working folder. "" where none is found.
  static std::string MountOf(const Table& table, const std::string& folder) {
    std::string path = folder;
    if (path.empty() || path[0] != '/') {
      char here[PATH_MAX];
      if (!getcwd(here, sizeof here)) return {};
      path = std::string(here) + "/" + path;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const Mount* best = nullptr;
    for (const Mount& m : table) {
      const bool under = m.point == "/" || path == m.point ||
                         (path.compare(0, m.point.size(), m.point) == 0 && path[m.point.size()] == '/');
      if (under && (!best || m.point.size() >= best->point.size())) best = &m;
    }
    return best ? best->id : std::string();
  }

 private:
  // A mount point as the table escapes it: space, tab, newline and
  // backslash as three octal digits.
  static std::string Unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '\\' && i + 3 < field.size()) {
        const std::string digits(field.substr(i + 1, 3));
        if (digits.find_first_not_of("01234567") == std::string::npos) {
          out += static_cast<char>(std::stoi(digits, nullptr, 8));
          i += 3;
          continue;
        }
      }
      out += field[i];
    }
    return out;
  }

  static constexpr const char* kTable = "/proc/self/mountinfo";
  int fd_;
};

// The file systems that refused RENAME_NOREPLACE, by device, so that a
// network file system that refuses it after a full round trip is not asked
// again for every file. A folder is tied to its device by one status call,
// made only once some device has refused. Of those devices, the ones that
// also refused a hard link are not asked for one again either (exFAT
// through FUSE: each refused link still costs a lookup of the new name).
// When the mount table changes, a device whose mounts changed is forgotten,
// and so is the tie of a folder whose path now leads into another mount.
// Where the table cannot be watched, a remembered refusal is asked again
// before the one way that can replace a file (see FallbackMoveOp).
class NoReplaceRefusals {
 public:
  void KeepUpWithMounts() {
    if (devices_.empty() || !mounts_.Changed()) return;
    table_ = MountWatch::Read();
    std::erase_if(folders_, [&](const auto& tie) {
      return MountWatch::MountOf(table_, tie.first) != tie.second.mount;
    });
    std::vector<dev_t> changed;
    for (const auto& [device, mounts] : devices_) {
      if (MountWatch::MountsOf(table_, device) != mounts) changed.push_back(device);
    }
    for (const dev_t device : changed) Forget(device);
  }
  // Whether a remembered refusal holds without asking again.
  bool Trusted() const noexcept { return mounts_.Watching(); }
  std::optional<dev_t> DeviceOf(const std::string& folder) const {
    const auto f = folders_.find(folder);
    return f == folders_.end() ? std::nullopt : std::optional(f->second.device);
  }
  void Tie(const std::string& folder, dev_t device) {
    ReadTableOnce();
    folders_[folder] = {device, MountWatch::MountOf(table_, folder)};
  }
  bool Any() const { return !devices_.empty(); }
  bool Refuses(dev_t device) const { return devices_.contains(device); }
  // Remembered with the device's mounts as they are now.
  void Refused(dev_t device) {
    if (devices_.contains(device)) return;
    ReadTableOnce();
    devices_[device] = MountWatch::MountsOf(table_, device);
  }
  bool RefusesLinks(dev_t device) const { return noLinks_.contains(device); }
  void RefusedLink(dev_t device) { noLinks_.insert(device); }
  // A device forgotten takes its folders' ties with it; with the last one,
  // everything goes.
  void Forget(dev_t device) {
    devices_.erase(device);
    noLinks_.erase(device);
    std::erase_if(folders_, [&](const auto& tie) { return tie.second.device == device; });
    if (devices_.empty()) Clear();
  }
  void Clear() {
    folders_.clear();
    devices_.clear();
    noLinks_.clear();
    table_.clear();
  }

 private:
  struct TiedFolder {
    dev_t device;
    std::string mount;  // the id of the mount its path led into
  };
  // The table as the ties and refusals were made from it: read when the
  // first is made, and again at each change (whose mark is cleared first).
  void ReadTableOnce() {
    if (!table_.empty()) return;
    (void)mounts_.Changed();
    table_ = MountWatch::Read();
  }

  std::unordered_map<std::string, TiedFolder> folders_;
  std::map<dev_t, std::string> devices_;  // with the device's mounts when it refused
  std::set<dev_t> noLinks_;
  MountWatch::Table table_;
  MountWatch mounts_;
};

NoReplaceRefusals& Refusals() {
  static NoReplaceRefusals refusals;
  return refusals;
}

// The device of `folder`: as tied to it before, or by a status call and
// tied from then on; nothing when the call fails.
FileOp<std::optional<dev_t>> DeviceOfFolderOp(std::string folder) {
  if (const auto known = Refusals().DeviceOf(folder)) co_return known;
  Ask stat{Request(Kind::Stat, folder.empty() ? "." : folder)};
  const FileAnswer answer = co_await stat;
  if (answer.error != 0) co_return std::nullopt;
  Refusals().Tie(folder, answer.st.st_dev);
  co_return answer.st.st_dev;
}

// What a move's new name is, as far as the move knows before asking.
enum class Target {
  Any,             // a name another file may have
  OwnTemporary,    // a temporary name of this process's own
  FreshTemporary,  // a journaled move's: made of its command's fresh random token and the move's
                   // index, so no file has it, not even one left by an earlier command
};

// No-replace move without kernel support; see RenameNoReplaceFallback.
// `device` is the device of the new name's folder, where known: one that
// refused a hard link is not asked for one again. `askAgain` says that its
// refusal of the flag was remembered, and cannot be trusted (the mount
// table is not watched): before the one way that can replace a file (a
// plain rename after a look), the flag is asked again, in case a file
// system that takes it now has that device number. That is skipped for a
// move to a temporary name of our own, which the look then finds free (no
// other file has it); the move on from there asks it. A fresh temporary
// name needs no look either.
FileOp<int> FallbackMoveOp(std::string from, std::string to, std::optional<dev_t> device = std::nullopt,
                           bool askAgain = false, Target target = Target::Any) {
  if (!device || !Refusals().RefusesLinks(*device)) {
    Ask link{Request(Kind::Link, from, to)};
    const int linkError = (co_await link).error;
    if (linkError == 0) {
      co_await MustFinish{};  // the file has both names until the unlink
      Ask unlinkOld{Request(Kind::Unlink, from)};
      const int error = (co_await unlinkOld).error;
      if (error == 0) co_return 0;
      Ask unlinkNew{Request(Kind::Unlink, to)};  // undo: `to` is the name just added
      co_await unlinkNew;
      co_return error;
    }
    if (!LinkUnavailable(linkError)) co_return linkError;
    // Remembered only beside the device's refusal of the flag, and
    // forgotten with it.
    if (device && Refusals().Refuses(*device)) Refusals().RefusedLink(*device);
  }
  // Only a move made shows that the flag is taken: the kernel itself
  // answers EEXIST where it finds the name, before the file system sees the
  // flag (exFAT through FUSE), and EINVAL where it does not.
  bool asked = false;
  const auto askFlag = [&]() -> FileOp<int> {
    asked = true;
    Ask rename{Request(Kind::Rename, from, to, RENAME_NOREPLACE)};
    const int error = (co_await rename).error;
    if (error == 0 && device) Refusals().Forget(*device);
    co_return error;
  };
  if (askAgain && target == Target::Any) {
    FileOp<int> ask = askFlag();
    const int error = co_await ask;
    if (!IsUnsupported(error)) co_return error;
  }
  if (target != Target::FreshTemporary) {
    Ask lstatTarget{Request(Kind::Lstat, to)};
    FileAnswer found = co_await lstatTarget;
    if (found.error == 0 && !asked) {
      // The kernel may have answered from the entry it still keeps for a
      // spelling just moved away (a case-only rename on a file system that
      // folds case). It looks the new name of a rename up afresh: asking
      // the flag tells whether the name is there, and the look is made
      // again where it is not.
      FileOp<int> ask = askFlag();
      const int error = co_await ask;
      if (!IsUnsupported(error)) co_return error;
      Ask again{Request(Kind::Lstat, to)};
      found = co_await again;
    }
    if (found.error == 0) co_return EEXIST;
    if (found.error != ENOENT) co_return found.error;
  }
  Ask rename{Request(Kind::Rename, from, to)};
  co_return (co_await rename).error;
}

// Renames through a temporary name beside `from`, and gives the file its
// old name back if the last step fails. This also decides whether a target
// name that was taken named the source itself under another spelling: once
// the source is aside, the move on finds the name free if it did, and
// still taken if it names another file, which is then refused. The move on
// is a rename (or a link) onto the name, for which the kernel asks the file
// system afresh; a status call could be answered from the entry that the
// kernel still keeps for the spelling just moved away.
FileOp<int> MoveOp(std::string from, std::string to, Target target);

FileOp<RenameResult> RenameThroughTemporaryOp(std::string from, std::string to, TemporaryNaming naming) {
  std::string tmp;
  int error = EEXIST;
  const Target target = naming.token.empty() ? Target::OwnTemporary : Target::FreshTemporary;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    tmp = TemporaryNameBeside(from, naming, attempt);
    FileOp<int> move = MoveOp(from, tmp, target);
    error = co_await move;
  }
  if (error != 0) co_return RenameResult{RenameOutcome::Failed, error};
  co_await MustFinish{};  // the file is under the temporary name
  FileOp<int> moveOn = NoReplaceMoveOp(tmp, to);
  error = co_await moveOn;
  if (error == 0) co_return RenameResult{RenameOutcome::Renamed, 0};
  FileOp<int> moveBack =
      NoReplaceMoveOp(tmp, from);  // best effort; the file stays at `tmp` if this fails too
  co_await moveBack;
  co_return RenameResult{error == EEXIST ? RenameOutcome::RefusedExists : RenameOutcome::Failed, error};
}

// Carries out the requests of an operation through a test's primitives:
// the never-replacing move and lstat go to `ops`, everything else to the
// plain calls.
FileAnswer ExecuteThrough(const FileSystemOps& ops, const FileRequest& r) {
  FileAnswer answer;
  if (r.kind == Kind::Rename && r.flags == RENAME_NOREPLACE) {
    answer.error = ops.renameNoReplace(r.path, r.to);
  } else if (r.kind == Kind::Lstat) {
    answer.error = ops.lstat(r.path, answer.st);
  } else {
    answer = ExecuteRequest(r);
  }
  return answer;
}

// Where no device has refused the flag (every local disk), the rename is
// asked for at once, with no look-up before it.
FileOp<int> MoveOp(std::string from, std::string to, Target target) {
  std::optional<dev_t> device;
  Refusals().KeepUpWithMounts();
  if (Refusals().Any()) {
    FileOp<std::optional<dev_t>> known = DeviceOfFolderOp(FolderPrefix(to));
    device = co_await known;
  }
  const bool remembered = device && Refusals().Refuses(*device);
  if (!remembered) {
    Ask rename{Request(Kind::Rename, from, to, RENAME_NOREPLACE)};
    const int error = (co_await rename).error;
    if (!IsUnsupported(error)) co_return error;
    if (!device) {
      FileOp<std::optional<dev_t>> learn = DeviceOfFolderOp(FolderPrefix(to));
      device = co_await learn;
    }
    if (device) Refusals().Refused(*device);
  }
  const bool askAgain = remembered && !Refusals().Trusted();
  FileOp<int> fallback = FallbackMoveOp(std::move(from), std::move(to), device, askAgain, target);
  co_return co_await fallback;
}

}  // namespace

FileOp<int> NoReplaceMoveOp(std::string from, std::string to) {
  return MoveOp(std::move(from), std::move(to), Target::Any);
}

namespace {

// The folders, by their prefix as the paths spell it, that have shown that
// they fold case: a case-only rename there was refused as taken, and the
// move through a temporary name then made it. Case sensitivity can differ
// from folder to folder (Windows sets it per folder, ext4's casefold too).
std::set<std::string, std::less<>>& FoldingFolders() {
  static std::set<std::string, std::less<>> folders;
  return folders;
}

// Whether the two paths differ in the case of ASCII letters of their last
// element alone.
bool CaseOnlyChange(std::string_view from, std::string_view to) {
  if (from.size() != to.size() || from == to) return false;
  const std::size_t slash = from.rfind('/');
  const std::size_t name = slash == std::string_view::npos ? 0 : slash + 1;
  if (from.substr(0, name) != to.substr(0, name)) return false;
  for (std::size_t i = name; i < from.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(from[i]) != fold(to[i])) return false;
  }
  return true;
}

}  // namespace

void ForgetNoReplaceRefusals() {
  Refusals().Clear();
  FoldingFolders().clear();
}

std::string TemporaryStem(std::string_view token, std::size_t index) {
  std::string stem = ".qm-rename-";
  stem += token;
  stem += '-';
  stem += std::to_string(index);
  return stem;
}

bool FolderFoldsCase(const std::string& folderPrefix) { return FoldingFolders().contains(folderPrefix); }

FileOp<RenameResult> RenameNoReplaceOp(std::string from, std::string to, TemporaryNaming naming) {
  if (from == to) co_return RenameResult{RenameOutcome::SameFile, 0};
  const bool caseOnly = CaseOnlyChange(from, to);
  // Looked up only once some folder has shown that it folds: on every other
  // disk a case-only rename costs no more than it did.
  if (caseOnly && !FoldingFolders().empty() && FoldingFolders().contains(FolderPrefix(from))) {
    // Known to fold case: the direct rename would be refused as taken, so
    // the move through a temporary name comes first. That the new spelling
    // then names another file shows the folder does not fold (any more).
    // Two files of a folder that folds have two folded names, and a
    // case-only rename keeps its file's, so such renames touch no name of
    // one another (their temporary names are their own). Where the folder
    // does not fold after all, two names that differ in case alone clash as
    // the first requests go out, and never go on side by side.
    co_await Independent{};
    FileOp<RenameResult> throughTemporary = RenameThroughTemporaryOp(from, to, naming);
    const RenameResult result = co_await throughTemporary;
    if (result.outcome == RenameOutcome::RefusedExists) FoldingFolders().erase(FolderPrefix(from));
    co_return result;
  }
  FileOp<int> move = NoReplaceMoveOp(from, to);
  const int error = co_await move;
  if (error == 0) co_return RenameResult{RenameOutcome::Renamed, 0};
  if (error != EEXIST) co_return RenameResult{RenameOutcome::Failed, error};
  // The name may be the source's own in another spelling, with an inode
  // number of its own (exFAT through FUSE, an SMB share through GVfs), so
  // inode numbers cannot tell: the move through a temporary name decides.
  FileOp<RenameResult> throughTemporary = RenameThroughTemporaryOp(from, to, naming);
  const RenameResult result = co_await throughTemporary;
  if (caseOnly && result.outcome == RenameOutcome::Renamed) FoldingFolders().insert(FolderPrefix(from));
  co_return result;
}

const FileSystemOps& SystemFileSystemOps() {
  static const FileSystemOps ops{SystemRenameNoReplace, SystemLstat};
  return ops;
}

int RenameNoReplaceFallback(const std::string& from, const std::string& to) {
  return RunFileOp(FallbackMoveOp(from, to), ExecuteRequest);
}

int SystemRenameNoReplace(const std::string& from, const std::string& to) {
  return RunFileOp(NoReplaceMoveOp(from, to), ExecuteRequest);
}

RenameResult RenameNoReplace(const std::string& from, const std::string& to) {
  return RunFileOp(RenameNoReplaceOp(from, to), ExecuteRequest);
}

RenameResult RenameNoReplace(const std::string& from, const std::string& to, const FileSystemOps& ops) {
  return RunFileOp(RenameNoReplaceOp(from, to), [&](const FileRequest& r) { return ExecuteThrough(ops, r); });
}

int RemoveFile(const std::string& path) { return ErrnoOf(unlink(path.c_str())); }

FileOp<int> RemoveFileOp(std::string path) {
  Ask unlink{Request(Kind::Unlink, std::move(path))};
  co_return (co_await unlink).error;
}

FileOp<int> SyncDataOp(int fd) {
  Ask sync{FileRequest{Kind::Sync, {}, {}, 0, fd}};
  co_return (co_await sync).error;
}

FileOp<int> OpenFolderOp(std::string path) {
  Ask open{Request(Kind::OpenFolder, std::move(path))};
  co_return (co_await open).fd;
}

FileOp<int> PinFolderOp(std::string path) {
  Ask open{Request(Kind::PinFolder, std::move(path))};
  co_return (co_await open).fd;
}

FileOp<bool> IsFolderOp(std::string path) {
  Ask stat{Request(Kind::Stat, std::move(path))};
  const FileAnswer& answer = co_await stat;
  co_return answer.error == 0 && S_ISDIR(answer.st.st_mode);
}

std::optional<bool> KernelKeepsName(int dirFd, const std::string& path) {
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_CACHED;
  // A rename in the folder at the same moment also makes the cached walk
  // give up: a name kept is found on one of a few tries.
  long fd = -1;
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    fd = syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
    if (fd < 0 && errno != EAGAIN) break;
  }
  if (fd >= 0) {
    close(static_cast<int>(fd));
    return true;
  }
  if (errno == EAGAIN) return false;
  // Kernels before 5.12 know neither the call nor the flag.
  if (errno == ENOSYS || errno == EINVAL || errno == E2BIG) return std::nullopt;
  return false;
}

}  // namespace qm

// SPDX-License-Identifier: MIT
#include "core/paths.h"

#include <sys/stat.h>

#include <vector>

namespace qm {

// Joins folders and entries, cuts paths at their last slash, and finds the text by which a folder
// can reach a given path. That search goes from a plain prefix match through normalized forms to a
// text that climbs with "../". Only the climbing text is checked on disk, because ".." after a
// symbolic link may lead somewhere other than the text suggests.
std::string FullPath(std::string_view folder, std::string_view entry) {
  std::string path;
  FullPathInto(path, folder, entry);
  return path;
}

// Neither view may point into path, which is cleared before they are read. The slash is added even
// after an empty folder or one that ends in "/", so "/" and "x" give "//x".
void FullPathInto(std::string& path, std::string_view folder, std::string_view entry) {
  path.clear();
  path.reserve(folder.size() + 1 + entry.size());
  path.append(folder);
  path.push_back('/');
  path.append(entry);
}

std::string FolderPrefix(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

namespace {

// The elements of a path, without empty and "." ones.
std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> elements;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view element = path.substr(0, slash);
    if (!element.empty() && element != ".") elements.push_back(element);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return elements;
}

std::string Joined(bool absolute, const std::vector<std::string_view>& elements, std::size_t from) {
  std::string path = absolute ? "/" : "";
  for (std::size_t i = from; i < elements.size(); ++i) {
    if (i > from) path.push_back('/');
    path.append(elements[i]);
  }
  return path;
}

// lstat compares symbolic links themselves, not their targets; a path that cannot be examined
// counts as different.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// "../" as often as the folder has elements beyond those it shares with
// the path, then the rest of the path; nothing when the folder's own
// elements would have to be climbed back over a "..".
std::optional<std::string> ClimbingText(std::string_view folder, std::string_view path) {
  if (folder.starts_with('/') != path.starts_with('/')) return std::nullopt;
  const auto f = Elements(folder), p = Elements(path);
  std::size_t shared = 0;
  while (shared < f.size() && shared < p.size() && f[shared] == p[shared] && f[shared] != "..") ++shared;
  // The path is the folder itself or one above it, so no element is left to name after climbing.
  if (shared == p.size()) return std::nullopt;
  std::string text;
  for (std::size_t i = shared; i < f.size(); ++i) {
    if (f[i] == "..") return std::nullopt;
    text += "../";
  }
  // From "/a/b/c/" to "/a/d/e" one element is shared, two are climbed, and the result is
  // "../../d/e".
  return text + Joined(false, p, shared);
}

}  // namespace

std::string ExtractFileDir(std::string_view path) {
  std::size_t end = path.rfind('/');
  // A run of slashes counts as one separator: "a//b" gives "a", while "/x" runs down to 0 and
  // gives "/".
  if (end == std::string_view::npos) return {};
  while (end > 0 && path[end - 1] == '/') --end;
  return std::string(end == 0 ? "/" : path.substr(0, end));
}

std::string LexicalKey(std::string_view path) { return Joined(path.starts_with('/'), Elements(path), 0); }

std::optional<std::string> EntryTextFor(std::string_view folder, std::string_view path) {
  // The closing slash keeps folder "/a" from matching "/ab".
  const std::string prefix = FullPath(folder, "");
  if (path.starts_with(prefix)) return std::string(path.substr(prefix.size()));
  const std::string folderKey = LexicalKey(prefix), pathKey = LexicalKey(path);
  const std::string keyPrefix = folderKey.empty() || folderKey == "/" ? folderKey : folderKey + "/";
  // A folder such as "." has an empty key, which would prefix any path, so it may only match a
  // relative one.
  const bool bothRelative = keyPrefix.empty() && !pathKey.starts_with('/');
  if ((bothRelative || !keyPrefix.empty()) && pathKey.starts_with(keyPrefix) &&
      pathKey.size() > keyPrefix.size())
    return pathKey.substr(keyPrefix.size());
  auto climbing = ClimbingText(prefix, path);
  if (climbing && SameFile(FullPath(folder, *climbing), std::string(path))) return climbing;
  return std::nullopt;
}

}  // namespace qm

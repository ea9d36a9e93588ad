// SPDX-License-Identifier: MIT
#include "core/resolve.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace qm {

namespace {

// Counted afresh for each element of the input. This limit is what ends a loop: a link to itself
// keeps putting its own name back into `pending` until the thirteenth link is refused.
constexpr int kMaxLinksPerElement = 12;

// Empty pieces are dropped, so "//a/b/" gives "a" and "b", and "/" gives nothing.
std::vector<std::string> SplitElements(std::string_view path) {
  std::vector<std::string> elements;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view element = path.substr(0, slash);
    if (!element.empty()) elements.emplace_back(element);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return elements;
}

std::optional<std::string> ReadLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target without saying so, hence a completely filled buffer counts as
    // cut: 256 bytes read into 256 are read again into 512.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Turns "/a/b" into "/a", and "/a" into "". `resolved` must not be empty, since erase would then
// throw.
void DropLastElement(std::string& resolved) { resolved.erase(resolved.rfind('/')); }

// Appends one element of the input to `resolved` (a path free of links, ""
// for the root), following its links. false when that cannot be done.
bool AppendResolved(std::string& resolved, const std::string& element) {
  std::deque<std::string> pending{element};
  int linksFollowed = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (!resolved.empty()) DropLastElement(resolved);
      continue;
    }
    std::string candidate = resolved;
    candidate.append("/").append(name);
    struct stat st {};
    if (lstat(candidate.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) {
      resolved = std::move(candidate);
      continue;
    }
    const auto target = ReadLink(candidate);
    if (++linksFollowed > kMaxLinksPerElement || !target || target->empty()) return false;
    // A relative target goes on from `resolved`, which still names the link's folder because
    // `candidate` was not taken over.
    if ((*target)[0] == '/') resolved.clear();
    const auto parts = SplitElements(*target);
    // Goes ahead of what is still pending. With "/a" resolved, a link to "../b/c" leads through ""
    // and "/b" to "/b/c".
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return true;
}

}  // namespace

std::string ResolveFolderLinks(const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath[0] != '/') return absolutePath;
  std::string resolved;
  for (const auto& element : SplitElements(absolutePath)) {
    if (!AppendResolved(resolved, element)) return absolutePath;
  }
  return resolved.empty() ? "/" : resolved;
}

}  // namespace qm

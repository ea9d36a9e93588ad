// SPDX-License-Identifier: MIT
#include "core/handover.h"

#include <sys/stat.h>

#include <set>
#include <string_view>
#include <utility>

#include "core/paths.h"

namespace qm {

namespace {

// The folder a file lies in, as it is spelt; "." for a bare name, since an
// empty chooser would list the root folder.
std::string FolderOf(std::string_view path) {
  if (path.find('/') == std::string_view::npos) return ".";
  return ExtractFileDir(path);
}

// The name after the last "/", which is what the file's entry reads.
std::string NameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The path up to and including its last "/": what files of one folder,
// spelt alike, share.
std::string_view PrefixOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return path.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
}

FileRequest StatRequest(const std::string& path) {
  FileRequest request;
  request.kind = FileRequest::Kind::Stat;
  request.path = path;
  return request;
}

// Counts each path's reason into `leftOut`: nothing there, a folder, or
// something else that the list does not show.
FileOp<LeftOut> CountLeftOut(LeftOut leftOut, std::vector<std::string> paths) {
  for (const std::string& path : paths) {
    Ask stat{StatRequest(path)};
    const FileAnswer answer = co_await stat;
    if (answer.error != 0)
      ++leftOut.missing;
    else if (S_ISDIR(answer.st.st_mode))
      ++leftOut.folders;
    else
      ++leftOut.unlisted;
  }
  co_return leftOut;
}

std::string Counted(std::size_t count, const char* what) { return std::to_string(count) + " " + what; }

}  // namespace

Handover HandoverFrom(std::vector<std::string> items, std::size_t firstFile,
                      const std::set<std::string>& sameFolders) {
  Handover handover;
  handover.items = items.size();
  if (items.empty()) return handover;
  if (firstFile >= items.size()) {
    handover.folder = std::move(items.front());
    handover.folders = items.size() - 1;
    return handover;
  }
  handover.folder = FolderOf(items[firstFile]);
  handover.folders = firstFile;
  // Two spellings of one folder ("a//b", "./a/b") count as the same. Files
  // mostly come spelt alike: each new spelling is judged once.
  const std::string key = LexicalKey(handover.folder);
  std::string spelling;
  bool same = false;
  handover.names.reserve(items.size() - firstFile);
  handover.paths.reserve(items.size() - firstFile);
  for (std::size_t i = firstFile; i < items.size(); ++i) {
    const std::string_view item = items[i];
    const std::string_view prefix = PrefixOf(item);
    if (i == firstFile || prefix != spelling) {
      spelling = prefix;
      const std::string folder = FolderOf(item);
      same = LexicalKey(folder) == key || sameFolders.contains(folder);
    }
    if (!same) {
      ++handover.elsewhere;
      continue;
    }
    handover.names.push_back(NameOf(item));
    handover.paths.push_back(std::move(items[i]));
  }
  return handover;
}

FileOp<Handover> HandoverOp(std::vector<std::string> items, LoneMissing lone) {
  std::size_t first = 0;
  for (; first < items.size(); ++first) {
    Ask stat{StatRequest(items[first])};
    const FileAnswer answer = co_await stat;
    const bool folder =
        answer.error == 0 ? S_ISDIR(answer.st.st_mode) : items.size() == 1 && lone == LoneMissing::Folder;
    if (!folder) break;
  }
  if (first == items.size()) co_return HandoverFrom(std::move(items), first);
  // Folders spelt otherwise than the first file's (a relative path beside
  // an absolute one) are looked up once each and compared by identity.
  const std::string folder = FolderOf(items[first]);
  const std::string key = LexicalKey(folder);
  std::set<std::string> others;
  std::string_view spelling = PrefixOf(items[first]);
  for (std::size_t i = first + 1; i < items.size(); ++i) {
    if (PrefixOf(items[i]) == spelling) continue;
    spelling = PrefixOf(items[i]);
    std::string other = FolderOf(items[i]);
    if (LexicalKey(other) != key) others.insert(std::move(other));
  }
  std::set<std::string> same;
  if (!others.empty()) {
    Ask stat{StatRequest(folder)};
    const FileAnswer listed = co_await stat;
    for (const std::string& other : others) {
      Ask statOther{StatRequest(other)};
      const FileAnswer answer = co_await statOther;
      if (listed.error == 0 && answer.error == 0 && answer.st.st_dev == listed.st.st_dev &&
          answer.st.st_ino == listed.st.st_ino)
        same.insert(other);
    }
  }
  co_return HandoverFrom(std::move(items), first, same);
}

FileOp<LeftOut> LeftOutOp(const Handover& handover) {
  LeftOut leftOut;
  leftOut.items = handover.items;
  leftOut.folders = handover.folders;
  leftOut.elsewhere = handover.elsewhere;
  leftOut.folder = handover.folder;
  std::vector<std::string> paths;
  paths.reserve(handover.unlisted.size());
  for (const std::size_t position : handover.unlisted) paths.push_back(handover.paths[position]);
  return CountLeftOut(std::move(leftOut), std::move(paths));
}

std::string LeftOutLine(const LeftOut& leftOut) {
  const std::size_t count = leftOut.Count();
  if (count == 0) return "";
  std::string reasons;
  const auto add = [&](std::size_t n, const std::string& what) {
    if (n == 0) return;
    reasons += (reasons.empty() ? "" : ", ") + Counted(n, what.c_str());
  };
  add(leftOut.missing, "not found");
  add(leftOut.unlisted, "hidden or not a plain file");
  add(leftOut.folders, leftOut.folders == 1 ? "folder" : "folders");
  add(leftOut.elsewhere, "not in \"" + leftOut.folder + "\"");
  return "quillmark: " + std::to_string(count) + " of the " + std::to_string(leftOut.items) + " given " +
         (count == 1 ? "is" : "are") + " not selected (" + reasons + ")\n";
}

}  // namespace qm

// SPDX-License-Identifier: MIT
#include "folder_tree.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include "temp_dir.h"

namespace qmtest {

namespace {

// Joins paths without a leading slash at the top: with root "/t", entry "a" is visited as "a", and
// "b" inside it as "a/b".
void Walk(const std::string& root, const std::string& rel,
          const std::function<void(const std::string&, const struct stat&)>& visit) {
  DIR* dir = opendir((rel.empty() ? root : root + "/" + rel).c_str());
  if (!dir) return;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    // lstat describes a link itself, so a link to a folder fails the S_ISDIR test below and a
    // cycle of links cannot trap the walk.
    if (lstat((root + "/" + child).c_str(), &st) != 0) continue;
    visit(child, st);
    if (S_ISDIR(st.st_mode)) Walk(root, child, visit);
  }
  closedir(dir);
}

}  // namespace

void WalkFolderTree(const std::string& root,
                    const std::function<void(const std::string& rel, const struct stat& st)>& visit) {
  Walk(root, "", visit);
}

FolderTree TreeOf(const std::string& root) {
  FolderTree tree;
  WalkFolderTree(root, [&](const std::string& rel, const struct stat& st) {
    const std::string path = root + "/" + rel;
    if (S_ISDIR(st.st_mode)) {
      tree[rel] = "<dir>";
    } else if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      // readlink adds no terminating NUL, so its result gives the length; a failure (-1) leaves
      // "-> " with no target.
      tree[rel] = "-> " + std::string(target, n > 0 ? n : 0);
    } else if (S_ISFIFO(st.st_mode)) {
      // Never opened: reading a FIFO that has no writer would block the test.
      tree[rel] = "<fifo>";
    } else {
      tree[rel] = ReadFile(path);
    }
  });
  return tree;
}

}  // namespace qmtest

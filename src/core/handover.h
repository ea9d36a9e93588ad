// SPDX-License-Identifier: MIT
// Folders and files handed over to the window, on the command line or by a
// drop from a file manager: which folder they open, which of its files are
// to be selected there, and the line that says which of them were left
// out, and why.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "core/file_op.h"

namespace qm {

// What a lone item that names nothing stands for: on the command line a
// folder, as a folder argument always has (the list stays empty); in a
// drop a file, whose folder is then listed.
enum class LoneMissing { Folder, File };

struct Handover {
  // The chooser's text: the first item when every item is a folder, else
  // the folder part of the first item that is not one, as it is spelt
  // ("." for a bare name, which lives in the working directory).
  std::string folder;
  // The files to select in that folder, as their entries read, in the
  // order given, and beside each its path as given.
  std::vector<std::string> names;
  std::vector<std::string> paths;
  std::size_t items = 0;      // how many were handed over
  std::size_t folders = 0;    // folders before the first file, left out
  std::size_t elsewhere = 0;  // items in another folder, left out
  // Once the list has selected them: the positions in `names` that no
  // entry read.
  std::vector<std::size_t> unlisted;
};

// The handover once the first item that is not a folder is known (its
// position; items.size() when every item is a folder). A file counts as in
// the listed folder when its folder part names it in another spelling of
// the same path ("a//b", "./a/b"), or is one of `sameFolders`.
Handover HandoverFrom(std::vector<std::string> items, std::size_t firstFile,
                      const std::set<std::string>& sameFolders = {});

// Looks up the items through links, in order, until one is not a folder
// (usually the first), then gives HandoverFrom. An item that cannot be
// looked up is no folder, except for a lone one with LoneMissing::Folder.
// Folder parts spelt otherwise than the first file's are looked up once
// each and count as the same folder when they are the same file.
FileOp<Handover> HandoverOp(std::vector<std::string> items, LoneMissing lone);

// Why the items that are not selected were left out.
struct LeftOut {
  std::size_t items = 0;
  std::size_t missing = 0;    // nothing by that name
  std::size_t unlisted = 0;   // hidden, or not a plain file: the list leaves it out
  std::size_t folders = 0;    // a folder
  std::size_t elsewhere = 0;  // in another folder than the one listed
  std::string folder;         // the one listed
  std::size_t Count() const noexcept { return missing + unlisted + folders + elsewhere; }
};

// Looks up the files that no entry of the list read (`handover.unlisted`)
// to tell why each was left out.
FileOp<LeftOut> LeftOutOp(const Handover& handover);

// One line, with its line feed, that says how many were left out and why;
// "" when none was.
std::string LeftOutLine(const LeftOut& leftOut);

}  // namespace qm

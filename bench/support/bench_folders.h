// SPDX-License-Identifier: MIT
// Big folders of empty files with realistic names, made once and reused.
#pragma once

#include <cstddef>
#include <string>

namespace qm::bench {

// The name of the i-th file of a benchmark folder: camera pictures, office
// documents, music, mixed case, some non-ASCII; every name is unique.
std::string BenchFileName(std::size_t i);

// Whether entry i is a symbolic link (to the file made just before it).
bool IsBenchLink(std::size_t i) noexcept;

// Makes (or finds, when an earlier run finished it) the folder of `count`
// entries under `root` and returns its path. Throws std::runtime_error
// when it cannot be made.
std::string EnsureBenchFolder(const std::string& root, std::size_t count);

}  // namespace qm::bench

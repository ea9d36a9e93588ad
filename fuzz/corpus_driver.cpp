// SPDX-License-Identifier: MIT
// A main for a fuzz target without libFuzzer: runs the target's entry point
// once on every file of the folders named on the command line, in name
// order, so that the committed corpus guards against regressions in every
// build (g++ or clang, with or without the sanitizers).
//
//   corpus_TARGET FOLDER...
//
// A failed check aborts, as under libFuzzer; the file that was running is
// named on stderr first. Exits 1 when a folder cannot be read or holds no
// file at all (a corpus that silently vanished would otherwise pass).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Defined by the targets that open something once per run.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> CorpusFiles(const char* folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (error) std::fprintf(stderr, "corpus: cannot read %s: %s\n", folder, error.message().c_str());
  std::sort(files.begin(), files.end());
  return error ? std::vector<std::filesystem::path>{} : files;
}

bool RunFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "corpus: cannot read %s\n", file.c_str());
    return false;
  }
  std::fprintf(stderr, "corpus: %s (%zu bytes)\n", file.c_str(), bytes.size());
  // A fresh copy of exactly the input's size, so that a read past its end
  // is a heap overflow that AddressSanitizer sees.
  const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.data(), input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER...\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::size_t ran = 0;
  for (int i = 1; i < argc; ++i) {
    const auto files = CorpusFiles(argv[i]);
    if (files.empty()) {
      std::fprintf(stderr, "corpus: no input in %s\n", argv[i]);
      return 1;
    }
    for (const auto& file : files) {
      if (!RunFile(file)) return 1;
      ++ran;
    }
  }
  std::printf("corpus: %zu inputs, every check held\n", ran);
  return 0;
}

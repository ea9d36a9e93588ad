# SPDX-License-Identifier: MIT
# The fuzz targets, each fuzz/NAME.cpp with its corpus in fuzz/corpus/NAME;
# read by fuzz/CMakeLists.txt (libFuzzer builds) and by the main build
# (the corpus runs of `make test`).
set(QM_FUZZ_TARGETS find_replace name_pattern upper_key display_form settings_reader error_text
    name_sort)

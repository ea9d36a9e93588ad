// SPDX-License-Identifier: MIT
// The order in which the file list shows names: each name upper-cased
// character by character under LC_CTYPE, then compared with the locale's
// collation (LC_COLLATE). Both follow the calling thread's current locale
// (the global one, or the one set with uselocale). These are the plain
// reference functions; name_sort.h sorts a whole fill into the same order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The name in upper case: every character mapped with towupper and written
// back in the locale's encoding. A byte below 128 is one character; any
// other byte begins a multibyte character. Bytes that begin no valid
// character, and an incomplete character at the end, are kept unchanged.
std::string UpperKey(std::string_view name);

// The reference comparison of two names: strcoll of their upper-case keys.
// Negative, zero or positive. Names hold no NUL byte.
int CompareNames(std::string_view a, std::string_view b);

// Inserts a name into a list kept in name order the way the list always
// placed a new name, by binary search, and returns its position. A name
// that compares equal to a listed one goes in just before it.
std::size_t InsertSorted(std::vector<std::string>& list, std::string_view name);

namespace detail {
// Upper-cases the character that starts at s[i] the way UpperKey does,
// appends it to out and returns how many bytes of s it took. The fast sort
// builds its keys with it, so that the two cannot drift apart.
std::size_t AppendUpperChar(std::string_view s, std::size_t i, std::string& out);
}  // namespace detail

}  // namespace qm

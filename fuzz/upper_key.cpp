// SPDX-License-Identifier: MIT
// qm::UpperKey, the upper-case key of the name order, in the C, C.UTF-8
// and en_US.UTF-8 locales, on any bytes: invalid and incomplete UTF-8
// included. It must not crash, and:
//   - a name of ASCII bytes alone gives those bytes with a-z upper-cased;
//   - it works character by character: the key of a name is the keys of its
//     characters one after another, an invalid byte standing for itself;
//   - in a UTF-8 locale valid UTF-8 gives valid UTF-8, and the key is at
//     most half as long again as the name, and at least half as long;
//   - in the single-byte C locale the key is as long as the name.
//
// Input: one byte that picks the locale, then the name.
#include <locale.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/name_order.h"
#include "fuzz_support.h"

namespace {

// The pieces the key is made of: whole characters and lone bytes.
std::string KeyPieceByPiece(std::string_view name, bool utf8) {
  std::string key;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = utf8 ? qmfuzz::ReferenceUtf8Length(name, i) : 1;
    if (n == 0) {
      key += name[i];
      ++i;
    } else {
      key += qm::UpperKey(name.substr(i, n));
      i += n;
    }
  }
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmfuzz::OpenLocales();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const qmfuzz::FuzzLocale& locale = qmfuzz::LocaleFor(data[0]);
  const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
  const locale_t previous = uselocale(locale.handle);

  const std::string key = qm::UpperKey(name);
  if (qmfuzz::IsAscii(name)) {
    qmfuzz::CheckEqual(key, qmfuzz::AsciiUpper(name), "an ASCII name's key is not its ASCII upper case",
                       {{"locale", locale.name}, {"name", name}});
  }
  qmfuzz::CheckEqual(key, KeyPieceByPiece(name, locale.utf8), "the key is not made character by character",
                     {{"locale", locale.name}, {"name", name}});
  if (locale.utf8) {
    if (qmfuzz::ReferenceIsValidUtf8(name)) {
      qmfuzz::Check(qmfuzz::ReferenceIsValidUtf8(key), "valid UTF-8 gave an invalid key",
                    {{"locale", locale.name}, {"name", name}, {"key", key}});
    }
    qmfuzz::Check(2 * key.size() <= 3 * name.size() && 2 * key.size() >= name.size(),
                  "the key's length is out of proportion",
                  {{"locale", locale.name}, {"name", name}, {"key", key}});
  } else {
    qmfuzz::Check(key.size() == name.size(), "a single-byte key changed length",
                  {{"locale", locale.name}, {"name", name}, {"key", key}});
  }

  uselocale(previous);
  return 0;
}

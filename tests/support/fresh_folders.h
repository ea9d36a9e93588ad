// SPDX-License-Identifier: MIT
// Every test in a working directory and a HOME of its own, both fresh and
// removed when the test ends, so that no test sees what another left behind
// (a settings file in the working directory, the toolkit's files in HOME)
// and no test depends on the order the tests run in.
#pragma once

namespace qmtest {

// Call after the test framework has read its flags and before the toolkit
// starts. HOME keeps one path for the whole run and is emptied before each
// test, because GLib reads HOME once and keeps it; the working directory is
// a new folder for each test. A death test's child process, which runs one
// test of its parent's, works in its parent's folders.
void IsolateEachTest();

}  // namespace qmtest

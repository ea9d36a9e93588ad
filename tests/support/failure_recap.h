// SPDX-License-Identifier: MIT
// A failed run repeats each failed assertion, file, line and message, after
// the summary at its end: a long suite's log is often read from its end, or
// cut in the middle where it is long, and the reason a test failed would
// otherwise stand only where the test ran.
#pragma once

namespace qmtest {

// Call after the test framework has read its flags.
void RecapFailuresAtTheEnd();

}  // namespace qmtest

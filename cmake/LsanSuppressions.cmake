# SPDX-License-Identifier: MIT
# In the sanitizer build, every program carries tests/lsan.supp inside it
# (LeakSanitizer asks __lsan_default_suppressions() for them), so that no
# process, not even a test's child running as an unprivileged user, has to
# read the file from the source tree, which such a user may not be able to
# enter.
set(QM_LSAN_SUPP_FILE ${CMAKE_CURRENT_LIST_DIR}/../tests/lsan.supp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QM_LSAN_SUPP_FILE})
file(STRINGS ${QM_LSAN_SUPP_FILE} qm_lsan_lines)
set(qm_lsan_text "")
foreach(line IN LISTS qm_lsan_lines)
  # Only the entries: the comments stay in the file.
  if(line MATCHES "^[a-z_]+:")
    string(REPLACE "\\" "\\\\" line "${line}")
    string(REPLACE "\"" "\\\"" line "${line}")
    string(APPEND qm_lsan_text "    \"${line}\\n\"\n")
  endif()
endforeach()
set(QM_LSAN_SOURCE ${CMAKE_BINARY_DIR}/lsan_suppressions.c)
file(CONFIGURE OUTPUT ${QM_LSAN_SOURCE} CONTENT
"/* Made by cmake/LsanSuppressions.cmake from tests/lsan.supp. */
const char* __lsan_default_suppressions(void);
const char* __lsan_default_suppressions(void) {
  return
${qm_lsan_text}    \"\";
}
")
add_library(qm_lsan_suppressions OBJECT ${QM_LSAN_SOURCE})
# Every target made from here on links it: the programs, the tests, the
# benchmarks and the tools.
link_libraries(qm_lsan_suppressions)

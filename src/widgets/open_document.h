// SPDX-License-Identifier: MIT
// Opening a document with the desktop's default application.
#pragma once

#include <string>

namespace qm {

// Starts the desktop's launcher for the document, found on PATH; false when
// nothing was started. A launcher that cannot be executed is an error.
bool OpenDocument(const std::string& path);

}  // namespace qm

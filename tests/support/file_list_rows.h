// SPDX-License-Identifier: MIT
// The file list as the tests read and select it, by row.
#pragma once

#include <string>
#include <vector>

#include "unit1.h"

namespace qmtest {

// The file list as the tests read it: its entries in order, the rows that
// are selected, and a selection added row by row (without moving the
// cursor), or taken away altogether.
std::vector<std::string> Entries(TFileListBox* list);
std::vector<int> SelectedRows(TFileListBox* list);
void SelectRows(TFileListBox* list, const std::vector<int>& rows);
void UnselectAll(TFileListBox* list);

}  // namespace qmtest

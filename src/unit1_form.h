// SPDX-License-Identifier: MIT
// The main window's form definition.
#pragma once

#include "core/form_def.h"

extern const qm::FormDef kTForm1Resource;

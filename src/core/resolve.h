// SPDX-License-Identifier: MIT
// Replacing the symbolic links in a folder path by what they point to.
#pragma once

#include <string>

namespace qm {

// Every symbolic link in `absolutePath` replaced by its target, element by
// element from the left; a relative target counts from the folder that holds
// the link, and "." and ".." in targets are taken away as they come, which is
// exact because everything to their left has no links left. At most 12 links
// are followed for one element of the input (a chain, or links inside the
// targets). When this cannot be done (a dangling link, a longer chain or a
// loop, an element that does not exist, any other error) the input comes back
// unchanged. `absolutePath` starts with "/" and has no trailing "/"; "/" is
// the root folder, and so is the result that has no element left.
std::string ResolveFolderLinks(const std::string& absolutePath);

}  // namespace qm

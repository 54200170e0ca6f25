// Whole-file helpers of the fs layer: a file read through a mapping by its path, and
// the clean-up of the temporary files (PendingFile's) that a killed run left behind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/fs.h"

namespace sg::fs {

// Maps the whole regular file at path into view (which must be unused); false when it
// cannot be read. A reader of a large stored file uses this instead of ReadWhole.
[[nodiscard]] bool MapFile(FileView& view, std::string_view path);

// The suffix of this process's temporary files: ".sgtmp<pid>_" and a tag of its own.
std::string TemporarySuffix(std::string_view tag);
// Removes the temporary files a killed run left below folder: only names that end in
// this layer's own suffix (".sgtmp<pid>_<tag>", tag of digits and lower-case letters)
// of a process that no longer runs, never through a symbolic link. Returns how many went.
std::size_t RemoveLeftoverTemporaries(std::string_view folder);

}  // namespace sg::fs

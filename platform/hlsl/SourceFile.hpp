// Reading shader sources and included files from the file system.
#pragma once

#include <string>

namespace hlsl {

// Reads the whole file at `path` into `contents`. Only a regular file is read: a device, a pipe or a
// socket could give bytes without end or block the compile, so it is refused as a file that cannot be
// opened. False when the file cannot be opened, is not a regular file, or fails while it is read.
bool ReadSourceFile(const std::string& path, std::string& contents);

}  // namespace hlsl

// Reading shader sources and included files from the file system.
#pragma once

#include <cstddef>
#include <string>

#include "platform/files/WholeFile.hpp"

namespace hlsl {

// The most source text one compile takes: the file compiled and everything it includes, together.
// Real shaders, uber-shaders with their headers included, are a few hundred kilobytes.
inline constexpr std::size_t kSourceBytesLimit = std::size_t(16) << 20;

// Reads the whole file at `path` into `contents`, as files::ReadWholeFile does with a cap of
// kSourceBytesLimit: only a regular file is read (a device, a pipe or a socket could give bytes without
// end or block the compile), and one larger than the cap is refused before it is read.
files::ReadResult ReadSourceFile(const std::string& path, std::string& contents);

}  // namespace hlsl

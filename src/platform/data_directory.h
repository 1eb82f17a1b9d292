#pragma once

#include <filesystem>
#include <optional>

namespace qel {

// The folder of the program's read-only data (the help page, the icon): share/qel beside the
// installed program, or the copy CMake makes in the build tree. Found from the executable's
// own path, so neither the working directory nor an install prefix baked in at build time
// decides it.
std::optional<std::filesystem::path> data_directory();

// The same search starting from a given executable path (tests).
std::optional<std::filesystem::path> data_directory_for(const std::filesystem::path& executable);

}  // namespace qel

// Helpers for the unpack tests: fixtures from data/, archives made with the real tools, and a
// look at what landed in a directory.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qel::test {

// Bytes of data/<name> (uuencoded there).
std::string uu_fixture(const std::string& name);

// Writes volumes as base + suffixes in order; returns the file names.
std::vector<std::string> write_volumes(const std::filesystem::path& dir,
                                       const std::vector<std::string>& names,
                                       const std::vector<std::string>& bytes);

// Runs a command line through the shell in dir; its exit status.
int run_in(const std::filesystem::path& dir, const std::string& command);

// Whether a program is on PATH.
bool have_program(const std::string& name);

// Regular files and links below dir (relative path -> content, or "-> target" for a link).
std::map<std::string, std::string> tree_of(const std::filesystem::path& dir);

// Names of the regular files in dir itself.
std::vector<std::string> files_in(const std::filesystem::path& dir);

}  // namespace qel::test

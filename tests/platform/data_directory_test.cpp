#include "platform/data_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

struct Layout {
  const char* name;
  const char* executable;  // relative to the scratch root
  const char* data;        // folder holding the marker, or nullptr
  const char* expected;    // nullptr: not found
};

TEST(DataDirectory, FoundFromTheExecutablesOwnPlace) {
  const Layout layouts[] = {
      {"installed", "usr/bin/qel", "usr/share/qel", "usr/share/qel"},
      {"build tree", "build/src/app/qel", "build/share/qel", "build/share/qel"},
      {"build tree cli", "build/src/cli/qel-cli", "build/share/qel", "build/share/qel"},
      {"nothing there", "opt/x/bin/qel", nullptr, nullptr},
      {"too far up", "a/b/c/d/qel", "share/qel", nullptr},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const fs::path root = fs::path(::testing::TempDir()) / "qel-data-dir" / l.name;
    fs::remove_all(root);
    fs::create_directories(root / fs::path(l.executable).parent_path());
    if (l.data) {
      fs::create_directories(root / l.data);
      std::ofstream(root / l.data / "zede.html") << "<html></html>";
    }
    const auto found = qel::data_directory_for(root / l.executable);
    if (l.expected) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, root / l.expected);
    } else {
      EXPECT_FALSE(found.has_value());
    }
    fs::remove_all(root);
  }
}

TEST(DataDirectory, AShareFolderWithoutTheHelpPageIsNotTheDataFolder) {
  const fs::path root = fs::path(::testing::TempDir()) / "qel-data-dir-empty";
  fs::remove_all(root);
  fs::create_directories(root / "usr/bin");
  fs::create_directories(root / "usr/share/qel");
  EXPECT_FALSE(qel::data_directory_for(root / "usr/bin/qel").has_value());
  fs::remove_all(root);
}

}  // namespace

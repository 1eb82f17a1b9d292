// The main window's rules as plain logic: what its form shows of the settings, reading the
// form back with the fields' limits, the coupling of the two trim boxes, which controls a run
// switches, and the text of a drop on the target directory field. The window only draws it.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/run_settings.h"

namespace qel {

inline constexpr int kMessageLevelMin = 0;
inline constexpr int kMessageLevelMax = 5;

// What the form's controls hold.
struct MainForm {
  std::string target_directory;
  std::array<bool, kFileTypeCount> type_flags{};
  std::string user_suf_1;
  std::string user_suf_2;
  std::string message_level;  // the field's text
  bool join_binary_split = false;
  bool trim_filelist = false;
  bool retrim_filelist = false;
  bool delete_failed_files = false;
  bool disconnect_dialup = false;
  bool shutdown_computer = false;
  // After the downloads; read by the run when it gets there, so switched off during a run.
  bool par2_repair = true;
  bool par2_keep_files = false;
  bool unpack_archives = true;
  bool delete_archives = false;
};

MainForm show_main_form(const RunSettings& settings);

// A field that refused its value, with the framework's message; focus goes back to it.
struct FormCheck {
  enum class Field { none, user_suffix_1, user_suffix_2, message_level };
  bool ok = true;
  std::string message;
  Field field = Field::none;
};

// Checks the fields' limits in the form's order (suffixes at most 10 characters, message level
// 0..5) and, when all hold, writes the form into the settings. A refused form changes nothing.
// Only values that differ are written: during a run the worker reads the same record.
FormCheck read_main_form(const MainForm& form, RunSettings& settings);
// The same for an Exit that must leave (the run asks for it after a shutdown started): every
// field within its limits is written, a refused one keeps the value the settings hold.
void read_main_form_for_exit(const MainForm& form, RunSettings& settings);

// Checking Retrim checks Trim; clearing Trim clears Retrim.
enum class TrimBox { trim, retrim };
void couple_trim_boxes(MainForm& form, TrimBox changed);

// The controls that a run switches; the rest stay as they are.
enum class RunSwitched {
  stop,
  progress,
  percentage,
  run,
  server,
  groups,
  caching,
  exit,
  file_types,  // the twelve boxes
  user_suffixes,
  retrim_now,
};
bool enabled_while(RunSwitched control, bool running);

// The target directory a run uses: a relative one is taken from `base` (the working directory
// when the program started), never from the working directory a run has moved into.
std::string resolve_target_directory(std::string_view text, const std::filesystem::path& base);

// The status line when a page or Exit is pressed while the last run, its window already idle,
// still saves the cache or expires it.
std::string still_finishing_text(std::string_view button);

// A drop of files or folders on a path field: each path cut to 1023 characters, joined by "|".
std::string join_dropped_paths(const std::vector<std::string>& paths);

}  // namespace qel

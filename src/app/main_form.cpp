/*
 * Converts between the run settings and the main window's form, and holds the window's other rules
 * as plain functions. show_main_form copies the settings into a form and turns the message level
 * into text. read_main_form runs every field check in check_fields, returns the first refusal, or
 * hands the form to write_fields. read_main_form_for_exit calls write_fields whatever the checks
 * say, and write_fields skips each refused field. Each write goes through assign_if_changed, so a
 * value equal to the one held is never stored again.
 */
#include "app/main_form.h"

#include <charconv>

namespace qel {

namespace {

// Needs only operator== on T. An equal value leaves the field untouched, with no store at all.
template <typename T>
void assign_if_changed(T& field, const T& value) {
  if (!(field == value)) field = value;
}

// The whole text is one integer, blanks around it allowed.
bool parse_int(std::string_view text, int& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // std::from_chars takes a leading '-' but not '+', so one '+' is dropped first: " +3 " becomes
  // "3" and parses to 3.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The empty test catches text that was only blanks. "4x" fails because end stops at 'x', and a
  // number too big for int fails through errc::result_out_of_range.
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// A refusal names its field so the window can put focus back on it.
FormCheck refuse(FormCheck::Field field, std::string message) {
  return FormCheck{false, std::move(message), field};
}

}  // namespace

// Every field is copied as is except the message level, which becomes its text: 3 becomes "3".
MainForm show_main_form(const RunSettings& s) {
  MainForm form;
  form.target_directory = s.target_directory;
  form.type_flags = s.type_flags;
  form.user_suf_1 = s.user_suf_1;
  form.user_suf_2 = s.user_suf_2;
  form.message_level = std::to_string(s.message_level);
  form.join_binary_split = s.join_binary_split;
  form.trim_filelist = s.trim_filelist;
  form.retrim_filelist = s.retrim_filelist;
  form.delete_failed_files = s.delete_failed_files;
  form.par2_repair = s.par2_repair;
  form.par2_keep_files = s.par2_keep_files;
  form.unpack_archives = s.unpack_archives;
  form.delete_archives = s.delete_archives;
  form.disconnect_dialup = s.disconnect_dialup;
  form.shutdown_computer = s.shutdown_computer;
  return form;
}

namespace {

// Every field's check in the form's order; the first refusal, or none.
struct FieldChecks {
  // level_value holds the parsed number even when it is out of range, so it may only be used when
  // level.ok is true.
  FormCheck suffix_1, suffix_2, level;
  int level_value = 0;
};

// All three checks run even after one refuses, so the exit path can still write the fields that
// passed. For example, "7" parses, then fails the 0..5 range and gets the "between 0 and 5"
// message.
FieldChecks check_fields(const MainForm& form) {
  using Field = FormCheck::Field;
  FieldChecks c;
  const std::string too_long =
      "Please enter no more than " + std::to_string(kUserSuffixMax) + " characters.";
  if (user_suffix_too_long(form.user_suf_1)) c.suffix_1 = refuse(Field::user_suffix_1, too_long);
  if (user_suffix_too_long(form.user_suf_2)) c.suffix_2 = refuse(Field::user_suffix_2, too_long);
  if (!parse_int(form.message_level, c.level_value)) {
    c.level = refuse(Field::message_level, "Please enter an integer.");
  } else if (c.level_value < kMessageLevelMin || c.level_value > kMessageLevelMax) {
    c.level = refuse(Field::message_level, "Please enter an integer between " +
                                               std::to_string(kMessageLevelMin) + " and " +
                                               std::to_string(kMessageLevelMax) + ".");
  }
  return c;
}

// Fields without a check are always written, and a refused field keeps the value the settings
// hold. The message level is compared as a number, so " 3 " over a stored 3 writes nothing.
void write_fields(const MainForm& form, const FieldChecks& c, RunSettings& s) {
  assign_if_changed(s.target_directory, form.target_directory);
  assign_if_changed(s.type_flags, form.type_flags);
  if (c.suffix_1.ok) assign_if_changed(s.user_suf_1, form.user_suf_1);
  if (c.suffix_2.ok) assign_if_changed(s.user_suf_2, form.user_suf_2);
  if (c.level.ok && s.message_level != c.level_value) s.message_level = c.level_value;
  assign_if_changed(s.join_binary_split, form.join_binary_split);
  assign_if_changed(s.trim_filelist, form.trim_filelist);
  assign_if_changed(s.retrim_filelist, form.retrim_filelist);
  assign_if_changed(s.delete_failed_files, form.delete_failed_files);
  assign_if_changed(s.par2_repair, form.par2_repair);
  assign_if_changed(s.par2_keep_files, form.par2_keep_files);
  assign_if_changed(s.unpack_archives, form.unpack_archives);
  assign_if_changed(s.delete_archives, form.delete_archives);
  assign_if_changed(s.disconnect_dialup, form.disconnect_dialup);
  assign_if_changed(s.shutdown_computer, form.shutdown_computer);
}

}  // namespace

// The loop's order decides which refusal the user sees: with both suffix 2 and the level wrong,
// suffix 2 is reported and no field is written. A default FormCheck means ok.
FormCheck read_main_form(const MainForm& form, RunSettings& s) {
  const FieldChecks c = check_fields(form);
  for (const FormCheck* check : {&c.suffix_1, &c.suffix_2, &c.level}) {
    if (!check->ok) return *check;
  }
  write_fields(form, c, s);
  return {};
}

// The refusals are dropped, so nothing is reported and no field gets focus.
void read_main_form_for_exit(const MainForm& form, RunSettings& s) {
  write_fields(form, check_fields(form), s);
}

// Only the box that changed drives the other. Checking Trim leaves Retrim as it is, and clearing
// Retrim leaves Trim checked.
void couple_trim_boxes(MainForm& form, TrimBox changed) {
  if (changed == TrimBox::retrim && form.retrim_filelist) form.trim_filelist = true;
  if (changed == TrimBox::trim && !form.trim_filelist) form.retrim_filelist = false;
}

// The default case covers run, server, groups, caching, exit, file types and user suffixes, which
// are enabled only while no run is going.
bool enabled_while(RunSwitched control, bool running) {
  switch (control) {
    case RunSwitched::stop:
    case RunSwitched::progress:
    case RunSwitched::percentage:
      return running;
    case RunSwitched::retrim_now:
      // Only the download loop enables it.
      return false;
    default:
      return !running;
  }
}

// Empty text stays empty. An absolute path comes back exactly as typed, without normalizing. A
// relative one is joined and lexically normalized: base "/home/u" with "dl/../out" gives
// "/home/u/out". With an empty base the result stays relative.
std::string resolve_target_directory(std::string_view text, const std::filesystem::path& base) {
  if (text.empty()) return {};
  const std::filesystem::path path(text);
  if (path.is_absolute()) return std::string(text);
  return (base / path).lexically_normal().string();
}

// For example, "Exit" gives "The last run is still finishing, press Exit again in a moment".
std::string still_finishing_text(std::string_view button) {
  return "The last run is still finishing, press " + std::string(button) + " again in a moment";
}

// The cut counts chars of the std::string, not characters of the text it holds. {"a", "b"} gives
// "a|b", and an empty list gives "".
std::string join_dropped_paths(const std::vector<std::string>& paths) {
  constexpr std::size_t kPathMax = 1023;
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) text += '|';
    text.append(paths[i], 0, kPathMax);
  }
  return text;
}

}  // namespace qel

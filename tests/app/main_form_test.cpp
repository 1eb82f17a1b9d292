#include <gtest/gtest.h>

#include <string>

#include "app/main_form.h"

namespace qel {
namespace {

struct LimitCase {
  const char* suf_1;
  const char* suf_2;
  const char* level;
  FormCheck::Field refused;  // none: accepted
  const char* message;
};

TEST(MainForm, FieldLimitsRefuseInFormOrderAndChangeNothing) {
  const std::string eleven(11, 's');
  // Ten characters of two bytes each: the limit counts characters, not bytes.
  const std::string ten_wide =
      ".\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
  const std::string eleven_wide = ten_wide + "\xc3\xa9";
  const LimitCase cases[] = {
      {ten_wide.c_str(), "", "0", FormCheck::Field::none, ""},
      {"", eleven_wide.c_str(), "0", FormCheck::Field::user_suffix_2,
       "Please enter no more than 10 characters."},
      {"", "", "0", FormCheck::Field::none, ""},
      {".txt", "1234567890", "5", FormCheck::Field::none, ""},
      {"", "", " 3 ", FormCheck::Field::none, ""},
      {"", "", "6", FormCheck::Field::message_level, "Please enter an integer between 0 and 5."},
      {"", "", "-1", FormCheck::Field::message_level, "Please enter an integer between 0 and 5."},
      {"", "", "", FormCheck::Field::message_level, "Please enter an integer."},
      {"", "", "2x", FormCheck::Field::message_level, "Please enter an integer."},
      {eleven.c_str(), "", "9", FormCheck::Field::user_suffix_1,
       "Please enter no more than 10 characters."},
      {"", eleven.c_str(), "9", FormCheck::Field::user_suffix_2,
       "Please enter no more than 10 characters."},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(std::string(c.suf_1) + "|" + c.suf_2 + "|" + c.level);
    RunSettings settings;
    settings.message_level = 1;
    MainForm form = show_main_form(settings);
    form.target_directory = "/somewhere";
    form.user_suf_1 = c.suf_1;
    form.user_suf_2 = c.suf_2;
    form.message_level = c.level;
    const FormCheck check = read_main_form(form, settings);
    EXPECT_EQ(check.ok, c.refused == FormCheck::Field::none);
    EXPECT_EQ(check.field, c.refused);
    EXPECT_EQ(check.message, c.message);
    if (check.ok) {
      EXPECT_EQ(settings.target_directory, "/somewhere");
      EXPECT_EQ(settings.user_suf_1, c.suf_1);
    } else {
      EXPECT_EQ(settings.target_directory, "");
      EXPECT_EQ(settings.message_level, 1);
    }
  }
}

TEST(MainForm, FormRoundTripsEverySetting) {
  RunSettings settings;
  settings.target_directory = "/data/news";
  settings.type_flags[static_cast<int>(FileType::mp3)] = true;
  settings.type_flags[static_cast<int>(FileType::ogg)] = true;
  settings.user_suf_1 = ".flac";
  settings.message_level = 4;
  settings.join_binary_split = false;
  settings.delete_failed_files = true;
  settings.shutdown_computer = true;
  RunSettings copy;
  ASSERT_TRUE(read_main_form(show_main_form(settings), copy).ok);
  EXPECT_EQ(copy.target_directory, settings.target_directory);
  EXPECT_EQ(copy.type_flags, settings.type_flags);
  EXPECT_EQ(copy.user_suf_1, settings.user_suf_1);
  EXPECT_EQ(copy.message_level, 4);
  EXPECT_FALSE(copy.join_binary_split);
  EXPECT_TRUE(copy.delete_failed_files);
  EXPECT_TRUE(copy.shutdown_computer);
  EXPECT_EQ(copy.trim_filelist, settings.trim_filelist);
}

TEST(MainForm, TrimBoxesAreCoupledOneWayEach) {
  struct Case {
    bool trim, retrim;
    TrimBox changed;
    bool want_trim, want_retrim;
  };
  const Case cases[] = {
      {false, true, TrimBox::retrim, true, true},   // checking Retrim checks Trim
      {false, false, TrimBox::trim, false, false},  // clearing Trim clears Retrim
      {false, true, TrimBox::trim, false, false},   //   (Retrim was on)
      {true, false, TrimBox::retrim, true, false},  // clearing Retrim leaves Trim
      {true, false, TrimBox::trim, true, false},    // checking Trim leaves Retrim
  };
  for (const Case& c : cases) {
    MainForm form;
    form.trim_filelist = c.trim;
    form.retrim_filelist = c.retrim;
    couple_trim_boxes(form, c.changed);
    EXPECT_EQ(form.trim_filelist, c.want_trim);
    EXPECT_EQ(form.retrim_filelist, c.want_retrim);
  }
}

TEST(MainForm, RunSwitchesItsControls) {
  struct Case {
    RunSwitched control;
    bool running, idle;
  };
  const Case cases[] = {
      {RunSwitched::stop, true, false},        {RunSwitched::progress, true, false},
      {RunSwitched::percentage, true, false},  {RunSwitched::run, false, true},
      {RunSwitched::server, false, true},      {RunSwitched::exit, false, true},
      {RunSwitched::file_types, false, true},  {RunSwitched::user_suffixes, false, true},
      {RunSwitched::retrim_now, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(enabled_while(c.control, true), c.running) << static_cast<int>(c.control);
    EXPECT_EQ(enabled_while(c.control, false), c.idle) << static_cast<int>(c.control);
  }
}

TEST(MainForm, ExitAskedByTheRunKeepsOnlyTheRefusedFields) {
  RunSettings s;
  s.user_suf_1 = ".old1";
  s.user_suf_2 = ".old2";
  s.message_level = 2;
  MainForm form = show_main_form(s);
  form.target_directory = "/data/news";
  form.user_suf_1 = "way-too-long-suffix";
  form.user_suf_2 = ".new";
  form.message_level = "9";
  form.delete_failed_files = true;
  read_main_form_for_exit(form, s);
  EXPECT_EQ(s.target_directory, "/data/news");
  EXPECT_EQ(s.user_suf_1, ".old1");
  EXPECT_EQ(s.user_suf_2, ".new");
  EXPECT_EQ(s.message_level, 2);
  EXPECT_TRUE(s.delete_failed_files);

  form.message_level = " 4 ";
  read_main_form_for_exit(form, s);
  EXPECT_EQ(s.message_level, 4);
}

TEST(MainForm, AfterDownloadBoxesReachTheSettings) {
  RunSettings s;
  MainForm form = show_main_form(s);
  EXPECT_TRUE(form.par2_repair);
  EXPECT_FALSE(form.par2_keep_files);
  EXPECT_TRUE(form.unpack_archives);
  EXPECT_FALSE(form.delete_archives);
  form.target_directory = "/data/news";
  form.par2_repair = false;
  form.par2_keep_files = true;
  form.unpack_archives = false;
  form.delete_archives = true;
  ASSERT_TRUE(read_main_form(form, s).ok);
  EXPECT_FALSE(s.par2_repair);
  EXPECT_TRUE(s.par2_keep_files);
  EXPECT_FALSE(s.unpack_archives);
  EXPECT_TRUE(s.delete_archives);
}

TEST(MainForm, RelativeTargetDirectoriesStartFromTheBase) {
  const std::filesystem::path base = "/home/me";
  EXPECT_EQ(resolve_target_directory("", base), "");
  EXPECT_EQ(resolve_target_directory("/data/news", base), "/data/news");
  EXPECT_EQ(resolve_target_directory("dl", base), "/home/me/dl");
  EXPECT_EQ(resolve_target_directory("./dl/../news/", base), "/home/me/news/");
  EXPECT_EQ(resolve_target_directory("../other", base), "/home/other");
}

TEST(MainForm, DroppedPathsAreJoinedAndCut) {
  EXPECT_EQ(join_dropped_paths({"/home/me/news"}), "/home/me/news");
  EXPECT_EQ(join_dropped_paths({"/a", "/b c", "/d"}), "/a|/b c|/d");
  const std::string long_path = "/" + std::string(2000, 'x');
  EXPECT_EQ(join_dropped_paths({long_path, "/e"}), long_path.substr(0, 1023) + "|/e");
}

}  // namespace
}  // namespace qel

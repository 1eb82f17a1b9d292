// The trim dialog's own texts: title, buttons and their tool tips, messages and questions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

inline constexpr std::string_view kTrimTitle = "Trim List Of Files To Download";

// "Trim List Of Files To Download", or with a caption (the group's name after the analysis)
// "Trim List Of Files To Download - %s".
std::string trim_dialog_title(std::optional<std::string_view> caption);

struct TrimButtonText {
  std::string_view caption;
  std::string_view tooltip;  // empty: none of its own
};

inline constexpr TrimButtonText kTrimDeleteButton = {
    "Delete Selected", "Delete highlighted file names in download list"};
inline constexpr TrimButtonText kTrimKeepButton = {"Keep Selected",
                                                   "Keep highlighted file names in download list"};
inline constexpr TrimButtonText kTrimResetButton = {
    "Reset", "Restore all file names to download list (except files already downloaded)"};
// Indexed by the order: Date, Size, Title.
inline constexpr std::array<TrimButtonText, 3> kTrimOrderButtons = {{
    {"Date", "Arrange titles in the order found on the news server"},
    {"Size", "Arrange titles by number of articles used to hold them"},
    {"Title", "Arrange titles alphabetically by subject line"},
}};
inline constexpr TrimButtonText kTrimFindButton = {
    "Find", "Search the list of file names for a string (starts dialog box)"};
inline constexpr TrimButtonText kTrimOkButton = {
    "OK", "Return to the main dialog and begin/continue downloading files"};
inline constexpr TrimButtonText kTrimCancelButton = {"Cancel", ""};

// Message boxes (default caption, OK) when a button needs a selection and has none.
inline constexpr std::string_view kTrimSelectToDelete = "Select file name(s) to not download";
inline constexpr std::string_view kTrimSelectToKeep = "Select file name(s) to download";

// Yes/No questions.
inline constexpr std::string_view kTrimCloseQuestion =
    "You have requested a return from this dialog with lines selected\r\n"
    "You may want to press \"Keep Selected\" or \"Delete Selected\" first\r\n"
    "Continue to close the dialog?";
inline constexpr std::string_view kTrimCloseCaption = "Close Confirmation";
inline constexpr std::string_view kTrimCancelQuestion = "Confirm Cancel of Download";
inline constexpr std::string_view kTrimCancelCaption = "Cancel Confirmation";

// Find.
inline constexpr std::size_t kTrimFindTextMax = 100;
inline constexpr std::string_view kTrimPassedEnd = "Passed the end of the list";
// "%s not found" with the search text.
std::string trim_not_found_text(std::string_view text);

// The dialog sounds the default beep each time it opens, and takes the desktop's work area
// (640 x 480 when that cannot be read).
inline constexpr int kTrimFallbackWidth = 640;
inline constexpr int kTrimFallbackHeight = 480;

}  // namespace qel

// Opening the help page and the product's web pages through the desktop, and the texts for
// the ways that can fail.
#pragma once

#include <string>
#include <string_view>

namespace qel {

inline constexpr std::string_view kHelpPage = "zede.html";
// Where the About box's buttons lead unless the settings name other addresses.
inline constexpr std::string_view kDefaultHomePage = "https://qel.example.org/";
inline constexpr std::string_view kDefaultUpdatePage = "https://qel.example.org/latestQel.html";
inline constexpr std::string_view kHomePageKey = "home_page";
inline constexpr std::string_view kUpdatePageKey = "update_page";

// How an open ended, numbered as the old shell's results: above 32 is success.
inline constexpr int kOpenOk = 33;
inline constexpr int kOpenFileNotFound = 2;
inline constexpr int kOpenNoAssociation = 31;

// The message for a failed open (a result of 32 or less).
std::string open_failure_text(int result);

}  // namespace qel

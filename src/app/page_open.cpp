/*
 * Maps the numeric result of a failed open to the message shown to the user: each known result has
 * its own fixed sentence, and any other number gets a generic text that quotes it.
 */
#include "app/page_open.h"

namespace qel {

// A number with no case here falls to the default, so 4 yields "Cannot open file, unknown error
// code = 4". The switch does not test whether the result is a failure, so 33 gets that same
// generic kind of text.
std::string open_failure_text(int result) {
  switch (result) {
    case 0:
      return "The operating system is out of memory or resources.";
    case 2:
      return "The specified file was not found.";
    case 3:
      return "The specified path was not found.";
    case 5:
      return "The operating system denied access to the specified file.";
    case 8:
      return "There was not enough memory to complete the operation.";
    case 11:
      return "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image).";
    case 26:
      return "A sharing violation occurred.";
    case 27:
      return "The filename association is incomplete or invalid.";
    case 28:
      return "The DDE transaction could not be completed because the request timed out.";
    case 29:
      return "The DDE transaction failed.";
    case 30:
      return "The DDE transaction could not be completed because other DDE transactions were "
             "being processed.";
    case 31:
      return "There is no application associated with the given filename extension.";
    case 32:
      return "The specified dynamic-link library was not found.";
    default:
      return "Cannot open file, unknown error code = " + std::to_string(result);
  }
}

}  // namespace qel

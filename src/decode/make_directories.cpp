/*
 * Creates each missing directory named in a path up to its last separator, so that a file can then
 * be made there. A memo holds the last directory part found or made, so repeated files in one
 * directory skip the stat and the creation loop. Failures are written into message and returned as
 * -1.
 */
#include <sys/stat.h>

#include <cerrno>

#include "decode/decode_driver.h"
#include "platform/message_format.h"

namespace qel {

int makeDirectories(std::string_view path, BoundedText& message, DirectoryMemo& memo) {
  message.clear();
  // A backslash is sought first; a slash counts only when there is no backslash, so "a/b\c" splits
  // after "a/b\".
  std::size_t sep = path.rfind('\\');
  if (sep == std::string_view::npos) sep = path.rfind('/');
  if (sep == std::string_view::npos) {
    const std::string text(path);
    message.append_cut(formatText("Path does not contain \\ or / : %s", text.c_str()));
    return -1;
  }
  const std::string_view directoryPart = path.substr(0, sep + 1);
  // The memo holds the separator too, so the comparison matches only the same directory text.
  if (directoryPart == memo.directoryPart) return 0;
  struct stat st;
  if (::stat(std::string(directoryPart).c_str(), &st) == 0) {
    memo.directoryPart.assign(directoryPart);
    return 0;
  }
  std::string copy(path);
  // Starting at 1 skips a leading separator, so the root is never passed to mkdir as an empty
  // name.
  for (std::size_t i = 1; i <= sep; ++i) {
    if (copy[i] != '\\' && copy[i] != '/') continue;
    const std::string cutPath = copy.substr(0, i);
#ifdef _WIN32
    const bool bareDrive = cutPath.size() == 2 && cutPath[1] == ':';
#else
    const bool bareDrive = false;
#endif
    // EEXIST is accepted because earlier parts of the path usually exist already.
    if (!bareDrive && ::mkdir(cutPath.c_str(), 0777) != 0 && errno != EEXIST) {
      const int error = errno;
      message.append_cut(formatText("Could not create directory %s (%s)\n", cutPath.c_str(),
                                    systemErrorText(error).c_str()));
      return -1;
    }
    // Each separator becomes '/', so every later prefix uses forward slashes only.
    copy[i] = '/';
  }
  memo.directoryPart.assign(directoryPart);
  return 0;
}

}  // namespace qel

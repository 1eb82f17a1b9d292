#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "decode/file_io.h"
#include "par2/par2_names.h"
#include "par2/verify_set.h"
#include "platform/message_format.h"

namespace qel {

int rename_found_files(const std::string& directory, VerifyResult& result, BoundedText& status) {
  FileHandle dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    const int error = errno;
    status.append(formatText("PAR2: cannot open %s (%s)\r\n", directory.c_str(),
                             systemErrorText(error).c_str()));
    return -1;
  }
  int renamed = 0;
  for (auto& v : result.files) {
    if (v.state != Par2FileState::Intact || !v.renamed() || v.name.empty()) continue;
    // Both names are single names of this directory: the set's went through the output-name
    // rules, the other came from its listing.
    if (par2OutputName(v.name) != v.name || v.actual_name.find('/') != std::string::npos) continue;
    if (::renameat2(dir.get(), v.actual_name.c_str(), dir.get(), v.name.c_str(),
                    RENAME_NOREPLACE) != 0) {
      const int error = errno;
      status.append(formatText("PAR2: cannot rename %s to %s (%s)\r\n", v.actual_name.c_str(),
                               v.name.c_str(), systemErrorText(error).c_str()));
      continue;
    }
    status.append(formatText("PAR2: renamed %s to %s\r\n", v.actual_name.c_str(), v.name.c_str()));
    v.actual_name = v.name;
    ++renamed;
  }
  return renamed;
}

}  // namespace qel

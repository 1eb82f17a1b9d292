#include "postprocess/unpack_set.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "postprocess/set_extractor.h"

namespace qel {

namespace {

std::string join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int fail(const ArchiveSet& set, UnpackResult& result, std::string reason, std::string& status) {
  result.reason = std::move(reason);
  status += "Unpack " + set.display_name + ": failed, " + result.reason + "; archives kept\r\n";
  return -1;
}

}  // namespace

int unpack_set(const std::string& dir, const ArchiveSet& set, const UnpackOptions& options,
               UnpackResult& result, std::string& status) {
  result = UnpackResult{};
  if (set.volumes.empty() || !set.missing.empty()) {
    return fail(
        set, result,
        (set.missing.size() == 1 ? "missing volume " : "missing volumes ") + join(set.missing),
        status);
  }
  if (set.encrypted_headers) {
    return fail(set, result,
                std::string("encrypted ") + archive_kind_name(set.kind) + " not supported", status);
  }
  // libarchive's symbolic link check walks the whole path: give it one without links.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(dir.c_str(), nullptr), &::free);
  if (!real) {
    return fail(set, result, "target directory " + dir + ": " + std::strerror(errno), status);
  }

  SetExtractor extractor(real.get(), set, options, result, status);
  PassEnd end = PassEnd::failed;
  if (options.passwords.empty()) {
    end = extractor.run(nullptr);
  } else {
    for (const std::string& password : options.passwords) {
      end = extractor.run(&password);
      if (end != PassEnd::password) break;
    }
  }
  switch (end) {
    case PassEnd::ok:
      break;
    case PassEnd::password:
      return fail(set, result,
                  options.passwords.empty() ? "a password is needed (" + extractor.reason() + ")"
                                            : "no password fits (" + extractor.reason() + ")",
                  status);
    case PassEnd::disk_full:
    case PassEnd::too_large:
      // Half a set only takes room: everything this set wrote goes.
      extractor.remove_output();
      result.disk_full = end == PassEnd::disk_full;
      return fail(set, result, extractor.reason() + ", its output removed", status);
    case PassEnd::cancelled:
      result.cancelled = true;
      return fail(set, result, "stopped", status);
    case PassEnd::failed:
    case PassEnd::unsupported:
      return fail(set, result, extractor.reason(), status);
  }
  if (extractor.refused() > 0) {
    return fail(set, result,
                plural(static_cast<std::size_t>(extractor.refused()), "entry", "entries") +
                    " refused, first: " + extractor.reason(),
                status);
  }

  std::string summary = plural(result.extracted.size(), "file", "files") + " extracted";
  if (!result.skipped.empty()) {
    summary += ", " + plural(result.skipped.size(), "file", "files") + " already there";
  }
  status += "Unpack " + set.display_name + ": " + summary + "\r\n";
  if (options.delete_archives) {
    std::size_t deleted = 0;
    for (const std::string& volume : set.volumes) {
      if (::unlink((std::string(real.get()) + "/" + volume).c_str()) == 0) {
        ++deleted;
      } else {
        status += "Unpack " + set.display_name + ": cannot delete " + volume + " (" +
                  std::strerror(errno) + ")\r\n";
      }
    }
    result.archives_deleted = deleted == set.volumes.size();
    status += "Unpack " + set.display_name + ": " +
              plural(deleted, "archive volume", "archive volumes") + " deleted\r\n";
  }
  return 0;
}

}  // namespace qel

#include "postprocess/par2_repair.h"

#include <cstdlib>
#include <deque>

#include "par2/directory_files.h"
#include "par2/par2_names.h"
#include "par2/read_set.h"
#include "platform/child_process.h"
#include "platform/message_format.h"
#include "postprocess/par2_progress.h"

namespace qel {

namespace {

constexpr std::size_t kKeptLines = 8;

void line(BoundedText& status, const std::string& text) {
  status.append("par2 repair: " + text + "\r\n");
}

// The .par2 files par2 itself may load with the main one: every "<base>.*.par2" (it looks
// for those, whatever comes between), and any named among the extra files.
std::vector<std::string> par2FilesOfSet(const Par2RepairRequest& request, const std::string& base) {
  std::vector<std::string> paths{request.directory + "/" + request.main_par2};
  DirectoryFiles dir;
  if (dir.open(request.directory) == 0) {
    for (const auto& [name, size] : dir.files()) {
      const auto parsed = parse_par2_file_name(name);
      if (name != request.main_par2 && parsed && name.starts_with(base + ".")) {
        paths.push_back(request.directory + "/" + name);
      }
    }
  }
  for (const auto& extra : request.extra_files) {
    if (parse_par2_file_name(extra)) paths.push_back(request.directory + "/" + extra);
  }
  return paths;
}

// Checks what par2 will be given and what it will write. 0, or -1 with outcome set.
int checkRequest(const Par2RepairRequest& request, Par2Set& set, Par2RepairResult& result,
                 BoundedText& status) {
  result.outcome = Par2RepairOutcome::Refused;
  const auto parsed = parse_par2_file_name(request.main_par2);
  if (!isPlainFileName(request.main_par2) || !parsed) {
    line(status, "refused: \"" + par2OutputName(request.main_par2) + "\" is not a .par2 file name");
    return -1;
  }
  for (const auto& name : request.extra_files) {
    if (!isPlainFileName(name)) {
      line(status, "refused: file name \"" + par2OutputName(name) + "\" is not a plain name");
      return -1;
    }
  }
  Par2ReadOptions options;
  options.check_recovery_data = false;  // par2 checks them; here only names and ids matter
  options.cancelled = request.cancelled;
  if (read_par2_set(par2FilesOfSet(request, parsed->base), set, status, options) != 0) {
    if (request.cancelled && request.cancelled()) {
      result.outcome = Par2RepairOutcome::Cancelled;
      line(status, "stopped");
      return -1;
    }
    result.outcome = Par2RepairOutcome::Failed;
    line(status, "the set in " + request.main_par2 + " cannot be read");
    return -1;
  }
  // par2 writes under the names in the packets: each must be a plain name of this directory.
  for (const auto& f : set.files) {
    if (f.safe_name.empty() || f.safe_name != f.name || !isPlainFileName(f.name)) {
      line(status, "refused: " + request.main_par2 +
                       " names a file outside the target directory or an unusable name (\"" +
                       (f.safe_name.empty() ? std::string("?") : f.safe_name) + "\")");
      return -1;
    }
  }
  return 0;
}

}  // namespace

const char* par2_outcome_text(Par2RepairOutcome outcome) {
  switch (outcome) {
    case Par2RepairOutcome::Repaired:
      return "repaired";
    case Par2RepairOutcome::NotPossible:
      return "not possible";
    case Par2RepairOutcome::ProgramMissing:
      return "par2 program not found";
    case Par2RepairOutcome::Refused:
      return "refused";
    case Par2RepairOutcome::Failed:
      return "failed";
    case Par2RepairOutcome::Cancelled:
      return "stopped";
    case Par2RepairOutcome::TimedOut:
      return "timed out";
  }
  return "failed";
}

int run_par2_repair(const Par2RepairRequest& request, Par2RepairResult& result,
                    BoundedText& status) {
  result = Par2RepairResult{};
  Par2Set set;
  if (checkRequest(request, set, result, status) != 0) return -1;

  const char* envPath = std::getenv("PATH");
  const std::string searchPath =
      !request.search_path.empty() ? request.search_path : (envPath != nullptr ? envPath : "");
  ChildProcessOptions options;
  options.program = find_program_on_path(request.program, searchPath);
  if (options.program.empty()) {
    result.outcome = Par2RepairOutcome::ProgramMissing;
    line(status, "par2 program not found (install par2)");
    return -1;
  }
  options.arguments = {"r", "--", request.main_par2};
  options.arguments.insert(options.arguments.end(), request.extra_files.begin(),
                           request.extra_files.end());
  options.working_directory = request.directory;
  options.timeout = request.timeout;
  options.cancelled = request.cancelled;
  Par2ProgressParser progress;
  std::deque<std::string> lastLines;
  options.on_line = [&](std::string_view text) {
    if (const auto percent = progress.feed(text)) {
      if (request.progress) request.progress(*percent);
      return;
    }
    if (is_par2_progress_line(text)) return;
    if (const auto n = par2_blocks_short(text)) result.blocks_short = *n;
    lastLines.emplace_back(text.substr(0, 300));
    if (lastLines.size() > kKeptLines) lastLines.pop_front();
  };

  ChildProcessResult child;
  run_child_process(options, child);
  switch (child.outcome) {
    case ChildOutcome::NotStarted:
      result.outcome = Par2RepairOutcome::Failed;
      line(status,
           "could not start " + options.program + " (" + systemErrorText(child.error) + ")");
      return -1;
    case ChildOutcome::Cancelled:
      result.outcome = Par2RepairOutcome::Cancelled;
      line(status, "stopped");
      return -1;
    case ChildOutcome::TimedOut:
      result.outcome = Par2RepairOutcome::TimedOut;
      line(status, formatText("par2 did not finish within %lld s and was stopped",
                              static_cast<long long>(request.timeout.count())));
      return -1;
    case ChildOutcome::Signalled:
      result.outcome = Par2RepairOutcome::Failed;
      line(status, formatText("par2 ended by signal %d", child.exit_code));
      return -1;
    case ChildOutcome::Exited:
      break;
  }
  result.exit_code = child.exit_code;

  // Whatever par2 says, the files are judged by our own verification.
  VerifyOptions verify;
  verify.cancelled = request.cancelled;
  verify.known = request.known;
  BoundedText verifyStatus(status.capacity());
  const bool verified =
      verify_set(set, request.directory, verify, result.verified, verifyStatus) == 0;
  if (child.exit_code == 0 && verified && result.verified.all_intact()) {
    // Data par2 found under another name and left there gets the set's name.
    rename_found_files(request.directory, result.verified, status);
    for (const auto& f : result.verified.files) {
      if (f.renamed()) {
        result.outcome = Par2RepairOutcome::Failed;
        line(status, f.name + " is left under the name " + f.actual_name);
        return -1;
      }
    }
    result.outcome = Par2RepairOutcome::Repaired;
    line(status, request.main_par2 + " repaired and verified");
    return 0;
  }
  for (const auto& text : lastLines) line(status, "par2: " + text);
  status.append(verifyStatus.view());
  if (child.exit_code == 2) {
    result.outcome = Par2RepairOutcome::NotPossible;
    if (result.blocks_short == 0 && verified) result.blocks_short = result.verified.blocks_short();
    line(status, formatText("%s cannot be repaired: %llu more recovery blocks needed",
                            request.main_par2.c_str(),
                            static_cast<unsigned long long>(result.blocks_short)));
    return -1;
  }
  result.outcome = Par2RepairOutcome::Failed;
  if (child.exit_code == 0) {
    line(status, request.main_par2 + ": par2 reported success but the files do not verify");
  } else {
    line(status, formatText("%s: par2 ended with exit code %d", request.main_par2.c_str(),
                            child.exit_code));
  }
  return -1;
}

}  // namespace qel

// Repairing a set with the par2 program (par2cmdline or one that works the same, the first on
// PATH). It is started without a shell, in the target directory, with names we checked and
// "--" before them; its progress is read, its exit status checked, and the files it repaired
// are verified again by our own verifier before the repair counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "par2/verify_set.h"
#include "platform/bounded_text.h"

namespace qel {

enum class Par2RepairOutcome {
  Repaired,        // par2 succeeded and our verification finds every file intact
  NotPossible,     // too few recovery blocks (blocks_short says how many more)
  ProgramMissing,  // no par2 program on PATH
  Refused,         // a name we will not hand to par2, or a set naming files outside the directory
  Failed,          // par2 failed, or what it left does not verify
  Cancelled,
  TimedOut,
};

struct Par2RepairRequest {
  std::string directory;                 // the target directory; par2 runs there
  std::string main_par2;                 // a .par2 of the set, a name in directory
  std::vector<std::string> extra_files;  // names in directory for par2 to search for blocks
  std::chrono::seconds timeout{0};       // 0: none
  std::function<bool()> cancelled;
  std::function<void(int percent)> progress;
  // Hashes of the files found intact before the repair (may be null): par2 does not rewrite
  // them, so the verification afterwards does not read them again while their length stands.
  const KnownHashes* known = nullptr;
  std::string program = "par2";
  // Where to look for it, like PATH; empty: this process's PATH.
  std::string search_path;
};

struct Par2RepairResult {
  Par2RepairOutcome outcome = Par2RepairOutcome::Failed;
  int exit_code = -1;              // par2's, when it ended by itself
  std::uint64_t blocks_short = 0;  // NotPossible: recovery blocks still needed
  VerifyResult verified;           // our verification after par2 ended (when it ran)
};

// 0 when repaired, -1 otherwise; a line for what happened goes to status either way.
int run_par2_repair(const Par2RepairRequest& request, Par2RepairResult& result,
                    BoundedText& status);

// The outcome's words for a log line ("repaired", "not possible", ...).
const char* par2_outcome_text(Par2RepairOutcome outcome);

}  // namespace qel

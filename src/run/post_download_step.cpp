// What the run does after its downloads and before its summary: PAR2 verify and repair and
// the unpacking of archives over the files it wrote, with the recovery volumes it held back
// downloaded only when a repair needs them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "decode/file_io.h"
#include "par2/par2_names.h"
#include "platform/message_format.h"
#include "postprocess/post_download.h"
#include "run/run_driver.h"

namespace qel {

void Run::hold_back_volumes(DownloadList& list, const std::string& group) {
  if (!shared_.settings.par2_repair || shared_.list_only || list.empty()) return;
  std::vector<std::string> names;
  for (const DownloadEntry& entry : list) {
    names.push_back(entry.kept() && !entry.done() && entry.has_name()
                        ? RunOutputs::file_name(std::string(entry.name()))
                        : std::string());
  }
  const std::vector<bool> hold = par2_volumes_to_hold(names);
  if (std::find(hold.begin(), hold.end(), true) == hold.end()) return;
  DownloadList rest;
  std::vector<bool> rest_incomplete;
  int held = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (hold[i]) {
      held_back_.push_back({group, list[i]});
      ++held;
      continue;
    }
    rest.push_back(list[i]);
    if (i < incomplete_.size()) rest_incomplete.push_back(incomplete_[i]);
  }
  list = std::move(rest);
  if (!incomplete_.empty()) incomplete_ = std::move(rest_incomplete);
  files_total_ = std::max(0, files_total_ - held);
  // The trim dialog's files no longer line up with the list's entries.
  shared_.view.set_trim_files(nullptr);
  say(formatText("%d PAR2 recovery volumes held back until a repair needs them%s", held, "\r\n"));
}

void Run::hash_outputs_for(const DownloadList& list) {
  if (!shared_.settings.par2_repair || shared_.list_only) return;
  // Only a set the run downloads is verified, and hashing costs more than the download's
  // decoding: files are hashed while written once the run has a .par2 file to fetch, so that
  // an intact set is then verified without reading it again. Hashing stays on for the run.
  const bool par2_wanted = std::any_of(list.begin(), list.end(), [](const DownloadEntry& entry) {
    return entry.kept() && !entry.done() && entry.has_name() &&
           parse_par2_file_name(RunOutputs::file_name(std::string(entry.name())));
  });
  if (par2_wanted) decoder_.setOutputObserver(&outputs_);
}

void Run::drop_par2_of_other_sets(DownloadList& list) {
  std::vector<std::string> names;
  for (const DownloadEntry& entry : list) {
    names.push_back(entry.has_name() ? RunOutputs::file_name(std::string(entry.name()))
                                     : std::string());
  }
  const std::vector<bool> keep = par2_of_wanted_sets(names);
  if (std::find(keep.begin(), keep.end(), false) == keep.end()) return;
  DownloadList rest;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (keep[i]) rest.push_back(std::move(list[i]));
  }
  say(formatText("%d .par2 files of no wanted file left out%s",
                 static_cast<int>(list.size() - rest.size()), "\r\n"));
  list = std::move(rest);
}

bool Run::select_group_again(const std::string& group) {
  if (group.empty()) return true;
  const std::string command = "GROUP " + group + "\r\n";
  say(command);
  checkpoint();
  send_command(session_, command, status_);
  const bool selected = status_.view().starts_with("2");
  say_status();
  return selected;
}

std::vector<std::string> Run::fetch_held_back(const std::vector<std::string>& names) {
  const std::size_t mark = outputs_.size();
  const auto wanted = [&](const HeldBack& h) {
    const std::string name = RunOutputs::file_name(std::string(h.entry.name()));
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<std::string> groups;
  for (const HeldBack& h : held_back_) {
    if (wanted(h) && std::find(groups.begin(), groups.end(), h.group) == groups.end()) {
      groups.push_back(h.group);
    }
  }
  std::vector<bool> saved_incomplete = std::move(incomplete_);
  try {
    for (const std::string& group : groups) {
      if (!session_.connected()) {
        say(formatText("No connection to fetch the recovery volumes%s", "\r\n"));
        break;
      }
      if (!select_group_again(group)) continue;
      DownloadList list;
      for (const HeldBack& h : held_back_) {
        if (h.group == group && wanted(h)) list.push_back(h.entry);
      }
      files_total_ = static_cast<int>(list.size());
      incomplete_.clear();
      std::string amount_label = "articles";
      fetching_held_back_ = true;
      download_group(list, group, amount_label);
      fetching_held_back_ = false;
    }
  } catch (const RunCancelled&) {
    // The stage sees the stop through its own check.
    fetching_held_back_ = false;
  }
  incomplete_ = std::move(saved_incomplete);
  held_back_.erase(std::remove_if(held_back_.begin(), held_back_.end(), wanted), held_back_.end());
  return outputs_.disk_names_since(mark);
}

void Run::delete_held_damaged(bool quietly) {
  if (!holding_damaged_) return;
  holding_damaged_ = false;
  // A stopped run asks the window nothing more: the box as last read decides.
  if (!(quietly ? delete_failed_seen_ : option(OptionBox::delete_failed_files))) return;
  for (const std::string& path : std::exchange(held_damaged_, {})) {
    // Repaired, or gone some other way.
    if (!pathExists(path)) continue;
    if (std::remove(path.c_str()) != 0) {
      if (!quietly) {
        say(formatText("Cannot unlink %s (%s)%s", path.c_str(), systemErrorText(errno).c_str(),
                       "\r\n"));
      }
    } else if (!quietly) {
      say(formatText("Deleted %s%s", path.c_str(), "\r\n"));
    }
  }
}

void Run::post_download_step() {
  run_post_download_stages();
  delete_held_damaged(false);
}

void Run::run_post_download_stages() {
  const RunSettings& s = shared_.settings;
  if (shared_.list_only || (!s.par2_repair && !s.unpack_archives)) return;
  std::string directory = shared_.view.target_directory();
  if (directory.empty()) directory = ".";
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  std::vector<std::string> produced;
  for (const std::string& name : outputs_.disk_names()) {
    if (pathExists(directory + "/" + name)) produced.push_back(name);
  }
  if (produced.empty()) return;
  std::vector<std::string> held;
  for (const HeldBack& h : held_back_) {
    held.push_back(RunOutputs::file_name(std::string(h.entry.name())));
  }

  PostDownloadOptions options;
  options.directory = directory;
  options.par2 = s.par2_repair;
  options.keep_par2 = s.par2_keep_files;
  options.unpack = s.unpack_archives;
  options.delete_archives = s.delete_archives;
  options.known = &outputs_.known_hashes();
  if (shared_.nzb) {
    for (const NzbDocument& doc : *shared_.nzb) {
      if (const auto password = doc.meta_value("password"); password && !password->empty()) {
        options.passwords.push_back(*password);
      }
    }
  }
  options.passwords.insert(options.passwords.end(), s.unpack_passwords.begin(),
                           s.unpack_passwords.end());

  PostDownloadHost host;
  // Never throws: the stage checks for a stop itself.
  host.say = [this](std::string_view line) { append(line); };
  host.progress = [this](std::string_view what, int percent) {
    percent = std::clamp(percent, 0, 100);
    show_progress(what, formatText("%d%%", percent), percent);
  };
  host.cancelled = [this] { return !shared_.gate.pass(); };
  host.fetch = [this](const std::vector<std::string>& names) { return fetch_held_back(names); };
  host.set_aside = [this, &directory](const std::string& name) {
    // A file the run did not write is the user's: never moved or deleted here.
    if (!outputs_.made(name)) return;
    // The stage has decided: the setting applies now.
    const bool held = std::exchange(holding_damaged_, false);
    try {
      set_aside_failed_output(directory + "/" + name);
    } catch (const RunCancelled&) {
    }
    holding_damaged_ = held;
  };
  PostDownloadResult result;
  run_post_download(options, produced, held, host, result);
  checkpoint();
  shared_.view.set_status_line("");

  // A file made whole by the repair is no failure; damage found only now is one.
  const RunOutputs::Cleared cleared = outputs_.clear_failures(result.good);
  outcome_.files_failed -= cleared.failed;
  outcome_.files_corrupt -= cleared.corrupt;
  for (const std::string& name : result.damaged) {
    if (outputs_.made(name) && !outputs_.counted(name)) {
      ++outcome_.files_failed;
      outputs_.count(name, OutputFailure::failed);
    }
  }
  outcome_.archives_failed += result.archives_failed;
  if (result.sets_intact + result.sets_repaired + result.sets_failed + result.archives_unpacked +
          result.archives_failed >
      0) {
    say(
        formatText("PAR2 sets: %d intact, %d repaired, %d not repaired; archive sets: %d "
                   "unpacked, %d failed%s",
                   result.sets_intact, result.sets_repaired, result.sets_failed,
                   result.archives_unpacked, result.archives_failed, "\r\n"));
  }
}

}  // namespace qel

/*
 * Helpers shared by the shell's tests. UseSets rebuilds the data folder from fixture set files,
 * and FreshState resets global, set and error state and deletes the status log, so each case reads
 * only its own log lines through StatusLog and LogLines. RecordingView takes the main window's
 * place for the set catalogue and stores each request in public fields the tests inspect.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/testenv.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/SetFile.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "shell/LoadedSet.h"
#include "shell/SetCatalogue.h"

namespace shelltest {

// QUILLON_FIXTURES comes from the build as a compile definition.
inline const std::string kSets = std::string(QUILLON_FIXTURES) + "/sets";

// Empties data/ and copies the named fixture set files into it.
inline void UseSets(const std::vector<std::string>& names) {
  // The whole folder is removed first, so set files left from an earlier case do not remain.
  platform::fileops::RemoveTree(modGeneral::DataFolder());
  const std::string data = modGeneral::DataFolder();
  for (const auto& n : names) testenv::WriteFile(data + "/" + n + ".sbd", testenv::ReadFile(kSets + "/" + n + ".sbd"));
}

inline std::string StatusLog() {
  const std::string path = platform::ProgramFolder() + "/status.log";
  return testenv::Exists(path) ? testenv::ReadFile(path) : std::string();
}

// The log's lines without their date and time stamps.
inline std::vector<std::string> LogLines() {
  std::vector<std::string> out;
  const std::string log = StatusLog();
  size_t from = 0;
  // Lines end in CRLF, and a final line without one runs to the end of the log. Lines of 20
  // characters or fewer are kept whole instead of being cut.
  while (from < log.size()) {
    size_t end = log.find("\r\n", from);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(from, end - from);
    out.push_back(line.size() > 20 ? line.substr(20) : line);
    from = end + 2;
  }
  return out;
}

inline void FreshState() {
  ResetSetState();
  ResetAppState();
  ResetErrorState();
  // Logging is turned on, so the cases that read the log have lines to read.
  App().LoggingEnabled = true;
  platform::fileops::RemoveFile(platform::ProgramFolder() + "/status.log");
}

// Records what the catalogue asks of the main window.
class RecordingView : public CatalogueHost {
 public:
  std::vector<std::string> files;
  std::vector<bool> fromCache;
  int resets = 0;
  bool fileViewVisible = true;
  std::map<std::string, bool> buttons {{"go", true}, {"restore", true}, {"settings", true}, {"delete", true}};

  void RowsReset() override { ++resets; }
  void RowChanged(int) override {}
  void SelectionChanged() override {}
  void ClearFileRows() override { files.clear(); }
  void ClearFileView() override {
    files.clear();
    fromCache.clear();
  }
  // Only the text before the first tab is kept, and the cache flag is pushed alongside it, so
  // files[i] and fromCache[i] describe the same row.
  void StickIconOntoListView(std::string& line, bool cache) override {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) line.resize(tab);
    files.push_back(line);
    fromCache.push_back(cache);
  }
  void RefreshFileView() override {}
  std::vector<std::string> FileViewTexts() const override { return files; }
  void ShowFileView(bool v) override { fileViewVisible = v; }
  void ShowStatusNote(const std::string& text) override { notes.push_back(text); }
  std::vector<std::string> notes;  // the status bar's lines, in order
  // An empty del leaves the delete button's last state unchanged.
  void SetSetButtons(bool go, bool restore, bool settings, std::optional<bool> del) override {
    buttons["go"] = go;
    buttons["restore"] = restore;
    buttons["settings"] = settings;
    if (del) buttons["delete"] = *del;
  }
};

}  // namespace shelltest

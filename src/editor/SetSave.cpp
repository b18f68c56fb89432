/*
 * Writes sets for the editor's two windows and reports each failure as a MSG_SET_NOT_SAVED message
 * that names the set. Each path builds its text and checks it with SetTextRefusal before writing,
 * so a text the parser refuses is not written. The host hears of success only after the write has
 * succeeded.
 */
#include "editor/SetSave.h"

#include "editor/SetRebuild.h"
#include "editor/WizardItem.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/SetFile.h"
#include "foundation/SetParse.h"
#include "foundation/modLanguages.h"

namespace editor {
namespace {

std::string notWritten(const std::string& name, const std::string& reason) {
  return modLanguages::Message("MSG_SET_NOT_SAVED", {{"<name>", name}, {"<reason>", reason}});
}

std::string fileNotWritten(const platform::Failure& f) {
  return modLanguages::Message("MSG_SET_FILE_NOT_WRITTEN", {{"<reason>", f.what}});
}

}  // namespace

std::optional<std::string> FinishNewSet(const modGeneral::SourceNodesView& sources, EditorHost& host) {
  const BackupItem& w = WizardItem();
  // A name that ValidateFileName rejects is reported as a set that already exists.
  if (!ValidateFileName(w.ItemName)) return notWritten(w.ItemName, modLanguages::Message("MSG_SET_EXISTS"));
  std::string text;
  try {
    // NewSetText reports failure by throwing AppError, and its description becomes the reason.
    text = modGeneral::NewSetText(w, sources);
  } catch (const AppError& e) {
    return notWritten(w.ItemName, e.description);
  }
  if (auto refusal = SetTextRefusal(w.ItemName, text)) return notWritten(w.ItemName, *refusal);
  if (const platform::Failure f = modGeneral::WriteProject(w, sources); f.failed())
    return notWritten(w.ItemName, fileNotWritten(f));
  host.setNewItem(true);
  return std::nullopt;
}

std::optional<std::string> ApplyToLoadedSet(const std::string& filledName, const EditorValues& values,
                                            EditorHost& host) {
  const SetState& sets = host.LoadedSet();
  const std::string& loaded = sets.CurrentItem.ItemName;
  // An empty name or empty project data means no set is loaded.
  if (loaded.empty() || sets.ProjectData.empty())
    return modLanguages::Message("MSG_NO_SET_LOADED", {{"<name>", filledName}});
  // If a different set has been loaded since the window filled, the edit is refused rather than
  // written over it.
  if (loaded != filledName)
    return modLanguages::Message("MSG_OTHER_SET_LOADED", {{"<loaded>", loaded}, {"<name>", filledName}});
  // A run or a rotation may have recorded its outcome and version lines in
  // the file since this window was filled: the edit goes over the file as it
  // is now, so those records stay.
  std::string base = sets.ProjectData;
  std::vector<std::string> files = sets.globalfiles;
  std::vector<std::string> versions = sets.globalVersions;
  // If the file reads as empty or does not parse, the edit falls back to the text and lines held
  // since loading.
  if (const std::string current = modGeneral::DecryptText(modGeneral::ReadSetText(filledName)); !current.empty()) {
    modGeneral::SetParseResult parsed = modGeneral::ParseSetText(filledName, current);
    if (parsed.ok) {
      base = current;
      files = std::move(parsed.set.files);
      versions = std::move(parsed.set.versions);
    }
  }
  // files and versions come from the same text as base, so the kept lines match the head they go
  // with.
  const RebuildResult r = rebuildSetText(base, values, files, versions);
  if (!r.ok()) return notWritten(filledName, r.reason);
  if (auto refusal = SetTextRefusal(filledName, r.text)) return notWritten(filledName, *refusal);
  std::string text = r.text;
  if (const platform::Failure f = modGeneral::SaveProject(filledName, text); f.failed())
    return notWritten(filledName, fileNotWritten(f));
  // Only after a successful save is the host marked modified and told to reload, with this set
  // selected.
  host.setModified(true);
  host.reloadSelecting(filledName);
  return std::nullopt;
}

}  // namespace editor

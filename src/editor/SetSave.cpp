#include "editor/SetSave.h"

#include "editor/SetRebuild.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"

namespace editor {
namespace {

std::string notWritten(const std::string& name, const std::string& reason) {
  return "The set \"" + name + "\" was not saved: " + reason;
}

}  // namespace

std::optional<std::string> FinishNewSet(const modGeneral::SourceNodesView& sources, EditorHost& host) {
  const BackupItem& w = Sets().WizardItem;
  if (!ValidateFileName(w.ItemName)) return notWritten(w.ItemName, "a set of that name exists already.");
  std::string text;
  try {
    text = modGeneral::NewSetText(w, sources);
  } catch (const AppError& e) {
    return notWritten(w.ItemName, e.description);
  }
  if (auto refusal = SetTextRefusal(w.ItemName, text)) return notWritten(w.ItemName, *refusal);
  std::string reason;
  if (!modGeneral::WriteProject(sources, &reason))
    return notWritten(w.ItemName, "the set file could not be written (" + reason + ").");
  host.setNewItem(true);
  return std::nullopt;
}

std::optional<std::string> ApplyToLoadedSet(const std::string& filledName, const EditorValues& values,
                                            EditorHost& host) {
  SetState& sets = Sets();
  const std::string& loaded = sets.CurrentItem.ItemName;
  if (loaded.empty() || sets.ProjectData.empty())
    return "The main window has no set loaded since this window was opened for " + filledName + ". Nothing was saved.";
  if (loaded != filledName)
    return "The main window has loaded " + loaded + " since this window was opened for " + filledName +
           ". Nothing was saved.";
  const RebuildResult r = rebuildSetText(sets.ProjectData, values, sets.globalfiles, sets.globalVersions);
  if (!r.ok()) return notWritten(filledName, r.reason);
  if (auto refusal = SetTextRefusal(filledName, r.text)) return notWritten(filledName, *refusal);
  std::string text = r.text;
  std::string reason;
  if (!modGeneral::SaveProject(filledName, text, &reason))
    return notWritten(filledName, "the set file could not be written (" + reason + ").");
  sets.ProjectData = r.text;
  host.setModified(true);
  host.reloadSelecting(filledName);
  return std::nullopt;
}

}  // namespace editor

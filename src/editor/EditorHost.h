#pragma once

#include <string>

#include "foundation/BackupItem.h"

class QWidget;

// What the editor windows need of the main window.
namespace editor {

class EditorHost {
 public:
  virtual ~EditorHost() = default;
  // The main window's flag that a new set was written.
  virtual void setNewItem(bool value) = 0;
  // The main window's flag that the loaded set was saved from the properties window.
  virtual void setModified(bool value) = 0;
  // Rebuilds the catalogue and selects and loads the named set (the first
  // row when no set of that name is listed).
  virtual void reloadSelecting(const std::string& name) = 0;
  // The set the main window has loaded, which the properties window edits.
  virtual const SetState& LoadedSet() const = 0;
  // The mail preferences, asked for by an editor window (an e-mail
  // destination without mail settings): modal over that window, which keeps
  // its entries. A host with no preferences to show does nothing.
  virtual void showMailPreferencesOver(QWidget& /*window*/) {}
};

}  // namespace editor

#pragma once

// What the editor windows need of the main window.
namespace editor {

class EditorHost {
 public:
  virtual ~EditorHost() = default;
  // The main window's flag that a new set was written.
  virtual void setNewItem(bool value) = 0;
  // The main window's flag that the loaded set was saved from the properties window.
  virtual void setModified(bool value) = 0;
  // Rebuilds the catalogue and loads the selected set (-1 keeps the first row).
  virtual void loadBackupSets(int id) = 0;
};

}  // namespace editor

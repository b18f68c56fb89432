#pragma once

#include <string>
#include <vector>

#include "editor/EditorValues.h"

// The properties window's rewrite of a loaded set's text: the head up to the
// schedule section keeps every line but the edited keys, and the sources,
// versions and destination sections are rebuilt from the window.
namespace editor {

struct RebuildResult {
  std::string text;    // the whole new set text, every line ended by CR LF
  std::string reason;  // why no text could be built; empty on success
  bool ok() const { return reason.empty(); }
};

// projectData: the loaded set's text (LF-only line ends are read as CR LF);
// files and versions: its stored FILES and VERSIONS lines.
RebuildResult rebuildSetText(const std::string& projectData, const EditorValues& values,
                             const std::vector<std::string>& files, const std::vector<std::string>& versions);

}  // namespace editor

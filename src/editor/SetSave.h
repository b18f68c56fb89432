#pragma once

#include <optional>
#include <string>

#include "editor/EditorHost.h"
#include "editor/EditorValues.h"
#include "foundation/SetFile.h"

// The two ways the editor writes a set: the wizard's new set file and the
// properties window's rewrite of the loaded set. Neither writes a text the
// catalogue could not load back, and each says why when it writes nothing.
namespace editor {

// Why the catalogue would not load this set text; nullopt when it would.
std::optional<std::string> SetTextRefusal(const std::string& name, const std::string& text);

// Writes the new set from WizardItem and the source tree. On success raises
// the host's newItem and returns nullopt; otherwise the message to show, and
// nothing was written.
std::optional<std::string> FinishNewSet(const modGeneral::SourceNodesView& sources, EditorHost& host);

// Rewrites the loaded set from the window's values, when the set loaded now
// is still the one the window was filled from (filledName). On success sets
// the host's Modified and has it reload its catalogue; otherwise returns the
// message to show, and nothing was written.
std::optional<std::string> ApplyToLoadedSet(const std::string& filledName, const EditorValues& values,
                                            EditorHost& host);

}  // namespace editor

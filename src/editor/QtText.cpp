#include "editor/QtText.h"

#include "foundation/ProgramStart.h"
#include "platform/MsgBox.h"

namespace editor {

void PageMessage(const std::string& text) {
  platform::MsgBox(text, platform::vbExclamation, ProgramStart().ProgramTitle);
}

}  // namespace editor

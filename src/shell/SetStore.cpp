/*
 * Forwards the shell's set-file reads and saves to the foundation's set-file functions and
 * decrypts each non-empty set text read.
 */
#include "shell/SetStore.h"

#include "foundation/ErrorIn.h"
#include "foundation/SetFile.h"
#include "platform/FileOps.h"

namespace shell {

std::string ExtractItem(const std::string& fromText, const std::string& item) {
  return modGeneral::ExtractItem(fromText, item);
}

std::string DataFolder() { return modGeneral::DataFolder(); }

std::string ReadSet(const std::string& name) {
  std::string text = modGeneral::ReadSetText(name);
  return text.empty() ? text : modGeneral::DecryptText(text);
}

std::string ReadSetOrRaise(const std::string& name) {
  std::string text = ReadSet(name);
  // An empty result for a valid name is probed with a plain read, so a read failure raises; a
  // successful probe returns the empty text.
  if (text.empty() && modGeneral::ValidSetName(name)) {
    std::string probe;
    if (int e = platform::fileops::ReadWhole(modGeneral::SetFilePath(name), probe)) RaiseFileError(e, "frmMain");
  }
  return text;
}

void SaveSet(const std::string& name, std::string& text) { modGeneral::SaveProject(name, text); }

}  // namespace shell

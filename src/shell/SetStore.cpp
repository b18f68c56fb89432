#include "shell/SetStore.h"

#include "foundation/SetFile.h"

namespace shell {

std::string ExtractItem(const std::string& fromText, const std::string& item) {
  return modGeneral::ExtractItem(fromText, item);
}

std::string DataFolder() { return modGeneral::DataFolder(); }

std::string ReadSet(const std::string& name) {
  std::string text = modGeneral::ReadSetText(name);
  return text.empty() ? text : modGeneral::DecryptText(text);
}

void SaveSet(const std::string& name, std::string& text) { modGeneral::SaveProject(name, text); }

}  // namespace shell

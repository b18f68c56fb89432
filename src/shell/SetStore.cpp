#include "shell/SetStore.h"

#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"

namespace shell {

std::string ExtractItem(const std::string& fromText, const std::string& item) {
  const std::string key = item + "=";
  size_t at = 0;
  for (;;) {
    at = fromText.find(key, at);
    if (at == std::string::npos) return {};
    if (at == 0 || fromText[at - 1] == '\n') break;
    at += 1;
  }
  const size_t start = at + key.size();
  const size_t end = fromText.find("\r\n", start);
  if (end == std::string::npos) return {};
  return fromText.substr(start, end - start);
}

std::string DataFolder() { return platform::ProgramFolder() + "/data"; }

std::string ReadSet(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
  std::string text;
  if (platform::fileops::ReadWhole(DataFolder() + "/" + name + ".sbd", text) != 0) return {};
  if (text.find("\r\n") == std::string::npos) {
    std::string out;
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    text = out;
  }
  return text;
}

void SaveSet(const std::string& name, std::string& text) {
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  platform::fileops::WriteWhole(DataFolder() + "/" + name + ".sbd", text + "\r\n", 0600);
}

std::string Unscramble(const std::string& stored) {
  std::string out = stored;
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) ^ 0x80);
  return out;
}

}  // namespace shell

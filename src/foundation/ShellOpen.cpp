// Opening documents with the user's programs, and the texts of launch results.
#include <cctype>
#include <exception>

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "foundation/Paths.h"
#include "platform/PathParts.h"

namespace {

// ExecShell answers 33 when the document was opened; ShellErrorText gives an empty text for any
// code above 32, so this value reads as success there.
constexpr std::int32_t kLaunched = 33;
// Every failure ExecShell meets, whether an empty name, a refused path, an invalid URL or an
// opener that declines, is answered with this one code.
constexpr std::int32_t kNoAssociation = 31;

// One opener for the process, made on first use; SetShellOpener replaces it, and while it tests
// false ExecShell falls back to QDesktopServices.
modGeneral::ShellOpener& Opener() {
  static modGeneral::ShellOpener opener;
  return opener;
}

// The explicit length keeps any byte after an embedded NUL instead of ending the text there.
QString ToQString(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool IsWebAddress(const std::string& s) {
  auto startsWith = [&](const char* prefix) {
    const std::string p(prefix);
    if (s.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

}  // namespace

namespace modGeneral {

void SetShellOpener(ShellOpener opener) { Opener() = std::move(opener); }

std::int32_t ExecShell(const std::string& file, const std::string& folder, const std::string&) {
  try {
    if (file.empty()) return kNoAssociation;
    QUrl url;
    if (IsWebAddress(file)) {
      url = QUrl(ToQString(file), QUrl::StrictMode);
    } else {
      std::string local = file;
      // A relative document lies in the given working folder.
      if (file.front() != '/' && !folder.empty()) {
        auto joined = platform::JoinUnder(folder, file);
        if (!joined) return kNoAssociation;
        local = *joined;
      }
      url = QUrl::fromLocalFile(ToQString(local));
    }
    if (!url.isValid()) return kNoAssociation;
    const ShellOpener& open = Opener();
    // A set opener takes the URL instead of the desktop, and its answer alone decides the code.
    const bool opened = open ? open(url) : QDesktopServices::openUrl(url);
    return opened ? kLaunched : kNoAssociation;
  } catch (const std::exception&) {
    // A path the text helpers refuse: told as a file with nothing to open it.
    return kNoAssociation;
  }
}

// Code 33 gives "", 31 gives the no-program text, and an unlisted code such as 4 gives "Unknown
// error".
std::string ShellErrorText(std::int32_t code) {
  if (code > 32) return {};
  const char* text;
  switch (code) {
    case 2: text = "File not found"; break;
    case 3: text = "Path not found"; break;
    case 5: text = "Access denied"; break;
    case 8: text = "Out of memory"; break;
    case 11: text = "Invalid EXE file or error in EXE image"; break;
    case 26: text = "A sharing violation occurred"; break;
    case 27: text = "Incomplete or invalid file association"; break;
    case 28: text = "DDE Time out"; break;
    case 29: text = "DDE transaction failed"; break;
    case 30: text = "DDE busy"; break;
    case 31: text = "The desktop has no program that opens it"; break;
    case 32: text = "DLL not found"; break;
    default: text = "Unknown error"; break;
  }
  return text;
}

}  // namespace modGeneral

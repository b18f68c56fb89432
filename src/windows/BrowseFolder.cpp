/*
 * Shows the platform folder picker, starting at the desktop or at the home folder, and writes the
 * chosen path back into strFolder. The work runs inside guarded, which receives the call's
 * arguments through the first lambda. lngBiFlags and hwnd are only passed on as arguments there.
 */
#include "windows/BrowseFolder.h"

#include <cstdlib>
#include <sys/stat.h>

#include <QStandardPaths>

#include "foundation/ErrorIn.h"
#include "platform/MsgBox.h"

namespace {

// False for an empty path, a path stat cannot read, or anything that is not a folder.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps the text before the first NUL character, or the whole string when it has none.
std::string BeforeFirstNul(const std::string& s) {
  auto nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

}  // namespace

namespace modBrowseFolder {

std::int32_t BrowseForFolder(std::int32_t lngCSIDL, std::int32_t lngBiFlags, std::string& strFolder, std::int32_t hwnd,
                             const std::string& pszTitle) {
  std::int32_t result = 0;
  guarded(
      "modBrowseFolder.BrowseForFolder(lngCSIDL,lngBiFlags,strFolder,hwnd,pszTitle)",
      [&] {
        return Args {lngCSIDL, lngBiFlags, strFolder, hwnd, pszTitle};
      },
      [&] {
        // With HOME unset the start folder is empty, and that fails the folder check below.
        const char* home = std::getenv("HOME");
        std::string start = home ? home : "";
        // The desktop replaces home only when it exists as a folder; otherwise home is kept.
        if (lngCSIDL == 0) {
          QByteArray desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toUtf8();
          std::string d(desktop.constData(), static_cast<size_t>(desktop.size()));
          if (IsFolder(d)) start = d;
        }
        if (!IsFolder(start)) {
          // The picker is not shown, and strFolder is left unchanged.
          result = 1208;
          return;
        }
        auto chosen = platform::PickFolder(pszTitle, start);
        // A cancelled picker gives no value, so strFolder keeps what it had.
        if (chosen) strFolder = BeforeFirstNul(*chosen);
      });
  return result;
}

}  // namespace modBrowseFolder

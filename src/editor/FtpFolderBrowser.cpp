#include "editor/FtpFolderBrowser.h"

#include "foundation/ProgramStart.h"
#include "platform/MsgBox.h"

namespace editor {
namespace {

// This build has no remote folder browser: it says so, connects to nothing
// and changes nothing.
class UnavailableBrowser : public FtpFolderBrowser {
 public:
  std::optional<std::string> Browse(QWidget*, const FtpFields&) override {
    if (!FTPBrowseActive()) return std::nullopt;
    platform::MsgBox("Browsing FTP folders is not available in this build.", platform::vbInformation,
                     ProgramStart().ProgramTitle);
    FTPBrowseActive() = false;
    return std::nullopt;
  }
};

FtpFolderBrowser* g_browser = nullptr;

}  // namespace

bool& FTPBrowseActive() {
  static bool active = false;
  return active;
}

FtpFolderBrowser& CurrentFtpFolderBrowser() {
  static UnavailableBrowser builtIn;
  return g_browser ? *g_browser : builtIn;
}

void SetFtpFolderBrowser(FtpFolderBrowser* browser) { g_browser = browser; }

}  // namespace editor

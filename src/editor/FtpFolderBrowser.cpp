#include "editor/FtpFolderBrowser.h"

#include "ftpview/FtpDestinationBox.h"
#include "ftpview/frmFTPBrowse.h"
#include "platform/FormModel.h"
#include "platform/MsgBox.h"

namespace editor {
namespace {

// The dialog's six values as the remote folder browser reads them; the
// browser's one write, the chosen folder, is kept for the dialog.
class FieldsBox : public FtpDestinationBox {
 public:
  explicit FieldsBox(const FtpFields& f) : m_f(f) {}
  std::string host() const override { return m_f.host; }
  std::string port() const override { return m_f.port; }
  std::string user() const override { return m_f.user; }
  std::string password() const override { return m_f.password; }
  std::string folder() const override { return m_f.folder; }
  std::int16_t FTPPassive() const override { return m_f.passive ? -1 : 0; }
  void setFolder(const std::string& folder) override { m_chosen = folder; }
  const std::optional<std::string>& chosen() const { return m_chosen; }

 private:
  const FtpFields& m_f;
  std::optional<std::string> m_chosen;
};

// The remote folder browser, shown modally over the dialog.
class RemoteBrowser : public FtpFolderBrowser {
 public:
  std::optional<std::string> Browse(QWidget* parent, const FtpFields& values) override {
    FieldsBox box(values);
    frmFTPBrowse browser(&box, parent);
    platform::Forms::Load(browser);
    platform::ShowModal(browser);
    if (platform::Forms::IsLoaded(browser)) platform::Forms::Unload(browser);
    return box.chosen();
  }
};

FtpFolderBrowser* g_browser = nullptr;

}  // namespace

FtpFolderBrowser& CurrentFtpFolderBrowser() {
  static RemoteBrowser builtIn;
  return g_browser ? *g_browser : builtIn;
}

void SetFtpFolderBrowser(FtpFolderBrowser* browser) { g_browser = browser; }

}  // namespace editor

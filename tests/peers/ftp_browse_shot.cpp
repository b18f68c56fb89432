// ftp-browse-shot: shows the remote folder browser against a server given by
// QUILLON_FTP_PORT and QUILLON_FTP_PASSWORD (user "quillon" on 127.0.0.1),
// for scripts/screenshot. Closes itself after 30 s.
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QTimer>

#include "foundation/AppState.h"
#include "ftpview/FtpDestinationBox.h"
#include "ftpview/frmFTPBrowse.h"

namespace {

struct EnvBox : FtpDestinationBox {
  std::string host() const override { return "127.0.0.1"; }
  std::string port() const override { return Env("QUILLON_FTP_PORT"); }
  std::string user() const override { return "quillon"; }
  std::string password() const override { return Env("QUILLON_FTP_PASSWORD"); }
  std::string folder() const override { return "/"; }
  std::int16_t FTPPassive() const override { return -1; }
  void setFolder(const std::string&) override {}
  static std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  EnvBox box;
  frmFTPBrowse window(&box);
  platform::Forms::Load(window);
  window.setWindowTitle("Quillon - Browse for folder...");
  window.show();
  QTimer::singleShot(30000, &app, &QApplication::quit);
  return app.exec();
}

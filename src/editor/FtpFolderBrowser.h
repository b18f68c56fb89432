#pragma once

#include <optional>
#include <string>

#include "editor/DestinationChecks.h"

class QWidget;

// What the FTP destination dialog needs of a remote folder browser: the six
// values of the dialog in, the chosen remote folder (or nothing) back. The
// dialog hands over no widget of its own.
namespace editor {

class FtpFolderBrowser {
 public:
  virtual ~FtpFolderBrowser() = default;
  // Shows the browser modally over parent, starting in values.folder ("/"
  // when empty). The chosen folder, or nullopt when cancelled or failed.
  virtual std::optional<std::string> Browse(QWidget* parent, const FtpFields& values) = 0;
};

// The browser the dialog uses; SetFtpFolderBrowser(nullptr) restores the
// one built in.
FtpFolderBrowser& CurrentFtpFolderBrowser();
void SetFtpFolderBrowser(FtpFolderBrowser* browser);

}  // namespace editor

#include "editor/TestMail.h"

#include <string>

#include "foundation/AppState.h"
#include "mail/MailDispatcher.h"
#include "mail/MailUi.h"
#include "platform/MsgBox.h"

namespace editor {

void SendTestMail() {
  MailDispatcher& dispatcher = modMail::Dispatcher();
  modMail::SendMail();
  if (!dispatcher.SettingsIncomplete) return;
  std::string text = App().Languages.getMessages("MSG_EMAIL");
  if (text.empty()) text = "You must fill out email server preferences before sending mail.";
  platform::MsgBox(text, platform::vbOKOnly);
  if (MailUi* ui = dispatcher.Ui()) ui->showMailPreferences();
}

}  // namespace editor

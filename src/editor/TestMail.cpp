/*
 * Sends a test mail through the shared dispatcher; when the dispatcher then reports incomplete
 * settings, shows MSG_EMAIL and opens the mail preferences if it has a UI.
 */
#include "editor/TestMail.h"

#include <string>

#include "foundation/AppState.h"
#include "foundation/modLanguages.h"
#include "mail/MailDispatcher.h"
#include "mail/MailUi.h"
#include "platform/MsgBox.h"

namespace editor {

void SendTestMail() {
  MailDispatcher& dispatcher = modMail::Dispatcher();
  modMail::SendMail();
  if (!dispatcher.SettingsIncomplete) return;
  platform::MsgBox(modLanguages::Message("MSG_EMAIL"), platform::vbOKOnly);
  if (MailUi* ui = dispatcher.Ui()) ui->showMailPreferences();
}

}  // namespace editor

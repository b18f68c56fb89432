#pragma once

#include <string>

// What a mail attempt shows outside its run: the main window implements it.
class MailUi {
 public:
  virtual ~MailUi() = default;
  // The first panel of the main window's status bar.
  virtual void setMainStatus(const std::string& /*text*/) {}
  // Opens the mail preferences (settings are incomplete).
  virtual void showMailPreferences() {}
  // Lets the preferences' Test button send again.
  virtual void enableTestButton() {}
  // A test mail, which a person asked for, has ended: sent, or why not.
  virtual void testMailFinished(bool /*sent*/, const std::string& /*text*/) {}
};

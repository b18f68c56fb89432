#pragma once
// Runs whose e-mail destinations go through the program's own mail dispatch,
// with the sender and server of a mail server on 127.0.0.1 in the
// preferences.
#include <QTimer>

#include "mail/mail_support.h"
#include "run_support.h"

namespace runtest {

class MailRunFixture : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    // The preferences live in the machine hive, as the program reads them.
    mailtest::SetPreference("txtEmailFrom", "quillon@sender.test");
    mailtest::SetPreference("txtServer", "127.0.0.1");
    timer.setInterval(50);
    modMail::Dispatcher().Attach(&timer, &ui);
  }
  void TearDown() override {
    modMail::Dispatcher().Detach();
    // The machine hive outlives the test: a later one must find no mail server.
    for (const char* key : {"txtEmailFrom", "txtServer", "txtPort"}) mailtest::SetPreference(key, "");
    RunFixture::TearDown();
  }

  void UsePort(int port) { mailtest::SetPreference("txtPort", std::to_string(port)); }

  QTimer timer;
  mailtest::RecordingUi ui;
};

}  // namespace runtest

#pragma once

// The test mail a window asks for (the preferences' Test button, the mail
// destination dialog's Send): the dispatch sends it; when the preferences
// lack what any mail needs, the user is told and the preferences open.
namespace editor {

void SendTestMail();

}  // namespace editor

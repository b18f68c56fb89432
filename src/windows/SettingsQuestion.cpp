/*
 * Saves a setting and, while the save fails and the user may still be asked, offers Abort, Retry
 * or Ignore in a loop.
 */
#include "windows/SettingsQuestion.h"

#include "foundation/modLanguages.h"
#include "foundation/modRegistry.h"
#include "platform/MsgBox.h"

namespace windows {

void SaveRegistrySettingAsking(const std::string& AppName, const std::string& Section, const std::string& Key,
                               const std::string& Value) {
  // The loop repeats only on Retry. Ignore silences later questions and returns; Abort or any
  // other answer returns with nothing stored.
  for (;;) {
    const platform::Failure failed = modRegistry::SaveRegistrySetting(AppName, Section, Key, Value);
    if (!failed.failed() || modRegistry::PermissionQuestionSilenced()) return;
    const int answer =
        platform::MsgBox(modRegistry::PermissionPrompt(failed), platform::vbAbortRetryIgnore,
                         modLanguages::Message("MSG_PERMISSION_DENIED"));
    if (answer == platform::vbRetry) continue;
    if (answer == platform::vbIgnore) modRegistry::SilencePermissionQuestion();
    return;
  }
}

}  // namespace windows

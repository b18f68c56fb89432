/*
 * Runs the load steps shared by every window: the captions in the current language, then the skin
 * when skinning is enabled.
 */
#include "windows/FormWindow.h"

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/modBranding.h"

namespace windows {

void LoadLanguage(platform::Form& window) { App().Languages.ChangeLanguage(window, App().CurrentLanguage); }

void LoadSkin(platform::Form& window) {
  if (App().SkinEnabled) modBranding::ApplySkin(window);
}

bool LoadLanguageAndSkin(platform::Form& window, std::string_view handler) {
  // Both steps run in one guarded handler, and the result of guarded is returned to the caller.
  return guarded(handler, NoArgs, [&] {
    LoadLanguage(window);
    LoadSkin(window);
  });
}

}  // namespace windows

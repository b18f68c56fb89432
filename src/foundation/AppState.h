#pragma once

#include <cstdint>
#include <string>

#include "foundation/clsLanguages.h"
#include "platform/SkinEngine.h"

// Program-wide flags and values every part of the program shares. One
// instance; tests reset it between cases.
struct AppState {
  bool StartHidden = false;      // started minimised to the tray, until the first resize
  bool LoggingEnabled = false;   // status log switched on

  // The message table shared by every window, and the language in force.
  clsLanguages Languages;
  std::string CurrentLanguage = "English";

  // Branding values, set by modBranding::InitBranding.
  std::string ProgramName;
  std::string CompanyName;
  std::string Website;
  std::int16_t ProductNumber = 0;
  bool SkinEnabled = false;
  bool BannerEnabled = false;
  std::string BannerURL;
  std::string WebsiteURL;

  // The skin every window is coloured with; it lives for the whole run.
  platform::SkinEngine SkinObject;
};

AppState& App();
void ResetAppState();

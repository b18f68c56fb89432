#pragma once

#include <string>

namespace windows {

// Saves a preference from a window (modRegistry::SaveRegistrySetting). When
// the settings file cannot be written and the user may be asked
// (modRegistry::PermissionQuestionSilenced), asks "Permission Denied":
// Abort stores nothing, Retry writes again (and asks again should it fail),
// Ignore asks no more about such failures.
void SaveRegistrySettingAsking(const std::string& AppName, const std::string& Section, const std::string& Key,
                               const std::string& Value);

}  // namespace windows

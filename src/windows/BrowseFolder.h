#pragma once

#include <cstdint>
#include <string>

// The folder picker as the windows ask for it.
namespace modBrowseFolder {

// Shows the folder picker, starting at the desktop for lngCSIDL 0 and at the
// home folder otherwise. On OK strFolder gets the chosen path (without NUL);
// on Cancel it is left alone. 0, or 1208 when the start folder does not exist.
std::int32_t BrowseForFolder(std::int32_t lngCSIDL, std::int32_t lngBiFlags, std::string& strFolder, std::int32_t hwnd,
                             const std::string& pszTitle);

}  // namespace modBrowseFolder

#pragma once

#include <string>

namespace shell {

// The page the website window opens on next: "Website" after the main
// window's button or any opening, empty at program start.
inline std::string& WebsitePage() {
  static std::string page;
  return page;
}

}  // namespace shell

#include "runview/RunStatus.h"

#include "platform/TextUtil.h"

namespace runview {

std::string NextDots(const std::string& status) {
  if (status.find("...") != std::string::npos) return platform::ReplaceAll(status, "...", "");
  if (status.find("..") != std::string::npos) return platform::ReplaceAll(status, "..", "...");
  if (status.find('.') != std::string::npos) return platform::ReplaceAll(status, ".", "..");
  return status + ".";
}

}  // namespace runview

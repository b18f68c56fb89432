// Placeholder: replaced by the status log.
#include "foundation/StatusLog.h"

namespace modGeneral {
void LogEvent(const std::string&) {}
std::string RemoveChars(const std::string& strText) { return strText; }
}  // namespace modGeneral

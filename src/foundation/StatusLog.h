#pragma once

#include <string>

namespace modGeneral {

// Appends "dd/mm/yyyy hh:mm:ss <text>" CR LF to status.log in the program
// folder while logging is on, whatever the text holds.
// Callers never pass a password, a set text or a version line.
void LogEvent(const std::string& strData);

// Appends an entry as LogEvent does, but a failure to write it is only
// answered (0, or the errno), never reported: for the trace of a failure
// whose report exists already and must stay the last one.
int AppendLogEntry(const std::string& strData);

// Removes NUL characters and turns every CR LF pair, then every remaining CR
// or LF, into one blank, so one entry is always one line.
std::string RemoveChars(const std::string& strText);

}  // namespace modGeneral

/*
 * Test helpers for the paths tests. ScopedEnv sets an environment variable, then puts back the
 * earlier value, or removes it, when the scope ends. LogCapture turns status logging on and
 * returns only the text appended to the program folder's status.log since it was made.
 */
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/testenv.h"
#include "foundation/AppState.h"
#include "foundation/StatusLog.h"
#include "platform/ProgramFolder.h"

namespace paths_support {

// Sets an environment variable for one scope (TZ is re-read at once).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    ::setenv(name, value.c_str(), 1);
    ::tzset();
  }
  ~ScopedEnv() {
    if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else ::unsetenv(m_name.c_str());
    ::tzset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  // Empty when the variable was unset, so the destructor removes it instead of setting an empty
  // value.
  std::optional<std::string> m_old;
};

inline std::string StatusLogPath() { return platform::ProgramFolder() + "/status.log"; }

inline std::string StatusLogText() {
  return testenv::Exists(StatusLogPath()) ? testenv::ReadFile(StatusLogPath()) : std::string();
}

// Switches logging on for one scope and gives what was logged meanwhile.
class LogCapture {
 public:
  LogCapture() : m_start(StatusLogText().size()), m_wasOn(App().LoggingEnabled) { App().LoggingEnabled = true; }
  ~LogCapture() { App().LoggingEnabled = m_wasOn; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::string all = StatusLogText();
    // Counts from the log's size at construction, so a log that shrank or vanished yields empty
    // text.
    return all.size() > m_start ? all.substr(m_start) : std::string();
  }

 private:
  std::string::size_type m_start;
  bool m_wasOn;
};

}  // namespace paths_support

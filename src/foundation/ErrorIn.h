#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AppError.h"
#include "platform/Clock.h"
#include "platform/Failure.h"

// Error reports. A failing body throws AppError (or any exception, mapped
// once); the procedure's boundary catches it through `guarded`, which fills
// the pending error `Err()`, asks ErrMustStop, hands the qualified name and
// the argument values to ErrorIn and clears the pending error. The report is
// built and kept, never shown, logged or written; the status log gets one
// line of the name and the error's text.

// Raises a numbered error.
[[noreturn]] void Raise(std::int32_t number, std::string description, std::string source = "quillon",
                        std::int32_t sysErr = 0);
// Raises the file error for an errno met on a path the caller reads or
// writes, numbered by the one errno table (platform::fileops::TargetError: a
// missing folder on the way is 76 "Path not found"); sysErr carries the errno.
[[noreturn]] void RaiseFileError(int err, std::string source = "quillon");
// Raises a failure value as its numbered error, at the edge of a member that
// reports by raising: its code and reason, sysErr its errno.
[[noreturn]] void RaiseFailure(const platform::Failure& failure, std::string source = "quillon");

// The pending error (the runtime's Err object).
struct ErrObject {
  std::int32_t Number = 0;
  std::string Source;
  std::string Description;
  std::string HelpFile;
  std::int32_t HelpContext = 0;
  std::int32_t Line = 0;
  std::int32_t LastDllError = 0;

  void Clear() { *this = ErrObject {}; }
};
ErrObject& Err();

// Fills Err() from an exception: AppError field by field; no memory -> 7
// "Out of memory"; a filesystem or system error by its errno (ENOENT -> 76
// "Path not found", other file errors -> 75 "Path/File access error");
// anything else -> 51 with its what().
void SetErrFromException(std::exception_ptr e);

// One argument value as an error report shows it.
class ArgValue {
 public:
  enum class Kind { Missing, Empty, Null, Integer, Number, Boolean, Date, Text, Object, Array, Hidden };

  ArgValue() : m_kind(Kind::Missing) {}
  ArgValue(const std::string& s) : m_kind(Kind::Text), m_text(s) {}
  ArgValue(std::string_view s) : m_kind(Kind::Text), m_text(s) {}
  ArgValue(const char* s) : m_kind(Kind::Text), m_text(s ? s : "") {}
  ArgValue(bool b) : m_kind(Kind::Boolean), m_int(b ? -1 : 0) {}
  ArgValue(int v) : m_kind(Kind::Integer), m_int(v) {}
  ArgValue(long v) : m_kind(Kind::Integer), m_int(v) {}
  ArgValue(long long v) : m_kind(Kind::Integer), m_int(v) {}
  ArgValue(unsigned v) : m_kind(Kind::Integer), m_int(v) {}
  ArgValue(unsigned long v) : m_kind(Kind::Integer), m_int(static_cast<long long>(v)) {}
  ArgValue(short v) : m_kind(Kind::Integer), m_int(v) {}
  ArgValue(double v) : m_kind(Kind::Number), m_number(v) {}
  ArgValue(const platform::DateTime& d) : m_kind(Kind::Date), m_date(d) {}
  ArgValue(std::vector<ArgValue> items) : m_kind(Kind::Array), m_items(std::move(items)) {}

  static ArgValue Missing() { return ArgValue(); }
  static ArgValue Empty() { return ArgValue(Kind::Empty); }
  static ArgValue Null() { return ArgValue(Kind::Null); }
  // An object shows as "{TypeName}".
  static ArgValue Object(std::string typeName) {
    ArgValue v(Kind::Object);
    v.m_text = std::move(typeName);
    return v;
  }
  // A secret (a password): shows as "{Hidden}", never its text.
  static ArgValue Hidden() { return ArgValue(Kind::Hidden); }

  Kind kind() const { return m_kind; }
  const std::string& text() const { return m_text; }
  long long integer() const { return m_int; }
  double number() const { return m_number; }
  const platform::DateTime& date() const { return m_date; }
  const std::vector<ArgValue>& items() const { return m_items; }

 private:
  explicit ArgValue(Kind k) : m_kind(k) {}
  Kind m_kind;
  std::string m_text;
  long long m_int = 0;
  double m_number = 0;
  platform::DateTime m_date;
  std::vector<ArgValue> m_items;
};

using Args = std::vector<ArgValue>;

// Flags of ErrorIn; every handler passes 35.
constexpr std::int32_t kErrorInFlags = 35;

// Builds the report of the pending error (flag 2), keeps it as the last
// report and returns it. Shows nothing, raises nothing.
std::string ErrorIn(std::string_view methodName, const ArgValue& args = ArgValue::Missing(), std::int32_t flags = 0);

// Holds the pending error for the report (ErrPreserve) and answers False:
// this program has no step mode that would run a failing statement again.
bool ErrMustStop();
void ErrPreserve();
void ErrRestore();

// The last report built (empty before the first).
const std::string& LastErrorReport();
// Resets the module state (tests).
void ResetErrorState();

// Writes "<name>: <description>" to the status log while logging is on: the
// qualified name and the error's text, never the argument values (they may
// hold what a password box or a set file held). A log that cannot be written
// is left at that: the failure was reported already, and writing it may not
// replace that report nor fail again in turn.
void LogGuardedFailure(std::string_view name, const std::string& description);

// The handler convention: runs body; on a failure fills Err(), asks
// ErrMustStop, reports through ErrorIn with the
// arguments the lambda gives at that moment, clears Err(), leaves its trace
// in the status log (LogGuardedFailure) and returns false. The caller then
// returns its result variable as it stood. The report stays in memory; the
// log line is what tells a user afterwards that a step failed where it might
// otherwise have passed as done.
template <class ArgsFn, class Body>
bool guarded(std::string_view name, ArgsFn&& argsFn, Body&& body) {
  try {
    body();
    return true;
  } catch (...) {
    SetErrFromException(std::current_exception());
    ErrMustStop();
    std::string description = Err().Description;
    ArgValue values;
    try {
      values = ArgValue(Args(argsFn()));
    } catch (const std::exception&) {
      // No memory for the values: the report goes without them rather than
      // let a failure escape; the log line is the same.
    }
    ErrorIn(name, values, kErrorInFlags);
    Err().Clear();
    LogGuardedFailure(name, description);
    return false;
  }
}

// For procedures without arguments.
inline Args NoArgs() { return {}; }

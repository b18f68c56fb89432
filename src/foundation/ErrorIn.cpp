/*
 * Builds and keeps the text reports of failures caught by `guarded`, and maps exceptions onto the
 * pending error Err(). A handler's calls come in a fixed order: SetErrFromException fills Err(),
 * ErrMustStop (through ErrPreserve) copies it into the module's SavedError, and ErrorIn builds the
 * report from that copy, writes the copy back into Err() and releases the hold. The report is
 * assembled in ModuleState from a field template, an optional system-error line and a call-stack
 * line with the argument values, where long values move to separate blocks. All of this state
 * lives in one function-local static that every call shares.
 */
#include "foundation/ErrorIn.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "foundation/StatusLog.h"
#include "platform/FileCopy.h"
#include "platform/ProgramFolder.h"
#include "platform/versioninfo.h"

namespace {

constexpr std::int32_t kObjectErrorBase = static_cast<std::int32_t>(0x80040000u);
constexpr std::int32_t kErrOutOfMemory = 7;
constexpr std::int32_t kErrGeneral = kObjectErrorBase + 5198;  // ERRMAP_APP_FIRST, ERR_GENERAL
// The 1001 numbers from kReservedFirst to kReservedLast, just below kErrGeneral, get no report:
// ErrorIn passes them on as they are.
constexpr std::int32_t kReservedFirst = kObjectErrorBase + 4197;
constexpr std::int32_t kReservedLast = kObjectErrorBase + 5197;

// Step mode would let a developer re-run a failing statement; it is fixed
// off in every build, so no handler ever stops or prompts.

constexpr std::int32_t kFlagReport = 2;
// kErrorInFlags is 35, which has both of these bits set, so every guarded handler builds a report
// and also calls the web-request section.
constexpr std::int32_t kFlagWebInfo = 32;

// The call-stack line is padded with dashes to this many characters; a value longer than
// kLongValue characters moves to its own block.
constexpr std::size_t kCallStackWidth = 100;
constexpr std::size_t kLongValue = 40;

const char kLostError[] =
    "ErrorIn: Error information was lost. "
    "To fix: call ErrPreserve before doing anything in error handler.";

// The copy of the pending error a handler works from: every step after
// ErrPreserve may clear the live one.
struct SavedError {
  std::int32_t number = 0;
  std::string source;
  std::string description;
  std::string helpFile;
  std::string helpContext;  // decimal text, empty for none
  std::int32_t line = 0;
  std::int32_t sysErr = 0;
  // Set by the first ErrPreserve, so later calls leave the first error's copy in place until
  // ErrorIn clears it.
  bool held = false;
};

// report is the last report built (LastErrorReport); longValues collects the "Value Of" blocks of
// the argument list being built.
struct ModuleState {
  SavedError saved;
  std::string report;
  std::string longValues;
};

ModuleState& State() {
  static ModuleState s;
  return s;
}

bool InReservedRange(std::int32_t number) { return number >= kReservedFirst && number <= kReservedLast; }

// Characters, not bytes, so a UTF-8 value counts as the user sees it.
std::size_t CharCount(const std::string& s) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" is two bytes but
  // one character.
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    // Skipping past the inserted text stops a replacement that contains `what`, such as "\r\n" ->
    // "\r\n      ", from being matched again without end.
    pos += with.size();
  }
}

// Fills one field of a template whose "%" were turned into code 8 first, so
// a "%" inside a value can never be taken for a field mark.
void FillField(std::string& text, const std::string& field, const std::string& value) {
  ReplaceAll(text, "\b" + field + "\b", value);
}

// Splits at every comma and keeps empty pieces: "a,,b" gives three names, while "" gives none.
std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> out;
  if (names.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = names.find(',', start);
    out.push_back(names.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string ValueText(const ArgValue& v) {
  switch (v.kind()) {
    case ArgValue::Kind::Missing: return "";
    case ArgValue::Kind::Empty: return "{Empty}";
    case ArgValue::Kind::Null: return "{Null}";
    case ArgValue::Kind::Integer: return std::to_string(v.integer());
    case ArgValue::Kind::Number: return platform::FormatNumber(v.number());
    // A true Boolean is stored as -1 (see ArgValue(bool)), so any nonzero integer reads as True.
    case ArgValue::Kind::Boolean: return v.integer() != 0 ? "True" : "False";
    case ArgValue::Kind::Date: return "'" + platform::FormatGeneralDate(v.date()) + "'";
    case ArgValue::Kind::Text: return "'" + v.text() + "'";
    case ArgValue::Kind::Object: return "{" + v.text() + "}";
    case ArgValue::Kind::Array: return "{Array}";
    case ArgValue::Kind::Hidden: return "{Hidden}";
  }
  return "{?}";
}

// Drops the quotes that ValueText added and starts a new line at each '<', indenting two spaces
// per open element, so "'<a><b/></a>'" becomes "<a>", "  <b/>" and "</a>" on three lines. A
// closing tag steps the depth back before it is printed; a self-closing tag leaves the depth as it
// is.
std::string IndentXml(const std::string& quoted) {
  std::string inner = quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : std::string();
  std::string out;
  int depth = 0;
  std::size_t start = 0;
  for (int index = 0;; ++index) {
    std::size_t lt = inner.find('<', start);
    std::string chunk = inner.substr(start, lt == std::string::npos ? std::string::npos : lt - start);
    if (index == 0) {
      out += chunk;
    } else {
      int use;
      if (!chunk.empty() && chunk[0] == '/') {
        use = --depth;
      } else {
        use = depth;
        if (chunk.find("/>") == std::string::npos) ++depth;
      }
      // No line break comes before the first tag, so any text before it shares that tag's line.
      if (index > 1) out += "\r\n";
      out += std::string(static_cast<std::size_t>(use > 0 ? use * 2 : 0), ' ') + "<" + chunk;
    }
    if (lt == std::string::npos) break;
    start = lt + 1;
  }
  return out;
}

// Indents every line of a long value by six spaces under its "Value Of" heading.
std::string IndentLines(const std::string& text) {
  std::string out = "      " + text;
  ReplaceAll(out, "\r\n", "\r\n      ");
  return out;
}

// The "name=value, ..." list of the call-stack line. Long or multi-line values
// go into "Value Of" blocks gathered in the long-values text.
std::string ArgumentList(const std::string& namesText, const ArgValue& values) {
  ModuleState& st = State();
  // Clears the blocks left by an earlier call; ErrorIn appends them to the report and then clears
  // them.
  st.longValues.clear();
  std::vector<ArgValue> single;
  const std::vector<ArgValue>* items = &values.items();
  // A single value that is not an array is shown as a one-item list.
  if (values.kind() != ArgValue::Kind::Array) {
    single.push_back(values);
    items = &single;
  }
  std::vector<std::string> names = SplitNames(namesText);
  std::string list;
  for (std::size_t i = 0; i < items->size(); ++i) {
    // Values beyond the names show bare, without "name="; names beyond the values are ignored. For
    // names "a,b" and the values 5 and "x", the list is "a=5, b='x'".
    std::string name = i < names.size() ? names[i] : std::string();
    std::string text = ValueText((*items)[i]);
    if (text.find("\r\n") != std::string::npos || CharCount(text) > kLongValue) {
      // Only quoted text that starts with a tag, under a name beginning with "xml", is laid out as
      // indented XML.
      if (name.rfind("xml", 0) == 0 && text.rfind("'<", 0) == 0) text = IndentXml(text);
      if (!st.longValues.empty()) st.longValues += "\r\n";
      st.longValues += "    Value Of " + name + ":\r\n" + IndentLines(text);
      text = "{Text}";
    }
    if (i > 0) list += ", ";
    list += name.empty() ? text : name + "=" + text;
  }
  return list;
}

void AppendLine(const std::string& line) {
  ModuleState& st = State();
  // While a reserved-range error is saved, the report gains no lines.
  if (InReservedRange(st.saved.number)) return;
  st.report += line + "\r\n";
}

std::string SignedOffset(std::int64_t offset) {
  return offset >= 0 ? "+ " + std::to_string(offset) : "- " + std::to_string(-offset);
}

std::string HexNumber(std::int32_t number) {
  char buf[16];
  // Printed as the unsigned 32-bit pattern, so -1 shows as FFFFFFFF.
  std::snprintf(buf, sizeof buf, "%" PRIX32, static_cast<std::uint32_t>(number));
  return buf;
}

std::string ComputerName() {
  char buf[256] = {};
  // One byte is held back so the buffer stays NUL-terminated even when the name is cut short.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string ReportTime() {
  platform::DateTime t = platform::Now();
  char buf[48];
  // A month/day/two-digit-year time stamp, with each field zero-padded to two digits.
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d", t.month, t.day, t.year % 100, t.hour, t.minute,
                t.second);
  return buf;
}

std::string AppName() {
  std::string name = platform::ExecutableName();
  return name.empty() ? std::string("quillon") : name;
}

std::string AppVersion() {
  return std::to_string(QUILLON_VERSION_MAJOR) + "." + std::to_string(QUILLON_VERSION_MINOR) + "." +
         std::to_string(QUILLON_VERSION_PATCH);
}

// There is no database-access component here to ask for a version.
std::string DatabaseAccessVersion() { return "?"; }

// The description appears twice, at the head and on the Description line. For the number
// kErrGeneral, ErrNumRel1 reads "+ 5198", ErrNumRel2 reads "+ 0" and ErrStd reads "= ERR_GENERAL".
std::string TemplateSection(const std::string& methodName) {
  const SavedError& s = State().saved;
  std::string text =
      "%Descr% %nl%  Time='%Time%' App='%App%:%Ver%' ADO-version='%ADOVersion%' Computer='%Comp%' %nl%"
      "  Method: %MethodName% %nl%"
      "  Number: %ErrNum% = &H%ErrHex% = vbObjectError %ErrNumRel1% = ERRMAP_APP_FIRST %ErrNumRel2% "
      "%ErrStd%%nl%"
      "  Source: %Source% %nl%  Description: %Descr%%nl%";
  ReplaceAll(text, "%", "\b");
  FillField(text, "nl", "\r\n");
  FillField(text, "MethodName", methodName);
  FillField(text, "Comp", ComputerName());
  FillField(text, "Time", ReportTime());
  FillField(text, "App", AppName());
  FillField(text, "Ver", AppVersion());
  FillField(text, "ADOVersion", DatabaseAccessVersion());
  FillField(text, "ErrNum", std::to_string(s.number));
  FillField(text, "ErrHex", HexNumber(s.number));
  // The difference is taken in 64 bits, so it cannot overflow int32 for numbers far from either
  // base.
  FillField(text, "ErrNumRel1", SignedOffset(std::int64_t {s.number} - kObjectErrorBase));
  FillField(text, "ErrNumRel2", SignedOffset(std::int64_t {s.number} - kErrGeneral));
  FillField(text, "ErrStd", s.number == kErrGeneral ? "= ERR_GENERAL" : "");
  FillField(text, "Source", s.source);
  FillField(text, "Descr", s.description);
  // The field marks go back to "%" only at the end, so a literal "%" in any filled value comes
  // through unchanged.
  ReplaceAll(text, "\b", "%");
  return text;
}

std::string SystemMessage(std::int32_t code) {
  // A null from strerrordesc_np, for a code it does not know, leaves the message empty.
  const char* text = ::strerrordesc_np(code);
  std::string msg = text ? text : "";
  ReplaceAll(msg, "\r\n", "");
  ReplaceAll(msg, std::string(1, '\0'), "");
  return msg;
}

// No caller hands over a database object, a transaction object or runs inside
// a web request, so these sections never have anything to say.
void DatabaseSection() {}
void WebRequestSection() {}
void TransactionStep() {}

}  // namespace

void Raise(std::int32_t number, std::string description, std::string source, std::int32_t sysErr) {
  throw AppError(number, std::move(description), std::move(source), sysErr);
}

void RaiseFileError(int err, std::string source) {
  const platform::Failure e = platform::fileops::TargetError(err);
  throw AppError(e.code, e.what, std::move(source), err);
}

void RaiseFailure(const platform::Failure& failure, std::string source) {
  throw AppError(failure.code, failure.what, std::move(source), failure.err);
}

ErrObject& Err() {
  static ErrObject e;
  return e;
}

void SetErrFromException(std::exception_ptr e) {
  ErrObject& err = Err();
  err.Clear();
  try {
    std::rethrow_exception(e);
  } catch (const AppError& a) {
    err.Number = a.number;
    err.Source = a.source;
    err.Description = a.description;
    err.HelpFile = a.helpFile;
    err.HelpContext = a.helpContext;
    err.Line = a.line;
    err.LastDllError = a.sysErr;
  } catch (const std::bad_alloc&) {
    err.Number = kErrOutOfMemory;
    err.Source = "quillon";
    err.Description = "Out of memory";
  } catch (const std::system_error& s) {
    // Only the generic and system categories carry an errno to map; any other category is reported
    // as EIO's file error, while LastDllError keeps the original code value.
    const bool errnoCode = s.code().category() == std::generic_category() || s.code().category() == std::system_category();
    const platform::Failure f = platform::fileops::TargetError(errnoCode ? s.code().value() : EIO);
    err.Number = f.code;
    err.Description = f.what;
    err.Source = "quillon";
    err.LastDllError = s.code().value();
  } catch (const std::exception& x) {
    // Every other exception becomes 51, with its what() as the description.
    err.Number = 51;
    err.Source = "quillon";
    err.Description = x.what();
  } catch (...) {
    err.Number = 51;
    err.Source = "quillon";
    err.Description = "Internal error";
  }
}

void ErrPreserve() {
  SavedError& s = State().saved;
  const ErrObject& e = Err();
  // With nothing pending, or a copy already held, the held copy stays as it is, so ErrorIn's own
  // call after ErrMustStop changes nothing.
  if (e.Number == 0 || s.held) return;
  s.number = e.Number;
  s.description = e.Description;
  s.source = e.Source;
  s.helpFile = e.HelpFile;
  // HelpContext is kept as decimal text, and ErrRestore parses it back.
  s.helpContext = std::to_string(e.HelpContext);
  s.line = e.Line;
  s.sysErr = e.LastDllError;
  s.held = true;
}

void ErrRestore() {
  const SavedError& s = State().saved;
  if (!s.held) return;
  ErrObject& e = Err();
  // Err() is cleared first, so any field not copied back below reads as zero or empty.
  e.Clear();
  e.Number = s.number;
  e.Source = s.source;
  e.Description = s.description;
  if (!s.helpContext.empty())
    e.HelpContext = static_cast<std::int32_t>(std::strtol(s.helpContext.c_str(), nullptr, 10));
  e.HelpFile = s.helpFile;
}

// Step mode, where a failing statement could be run again, is off in this
// program: the pending error is held for the report and nothing is retried.
bool ErrMustStop() {
  ErrPreserve();
  return false;
}

std::string ErrorIn(std::string_view methodName, const ArgValue& args, std::int32_t flags) {
  ModuleState& st = State();
  ErrObject& err = Err();
  // When nothing is pending and nothing is held, a general error with kLostError's text stands in,
  // so a report is still made.
  if (err.Number == 0 && !st.saved.held) {
    err.Number = kErrGeneral;
    err.Description = kLostError;
  }
  ErrPreserve();

  std::string result;
  if (InReservedRange(st.saved.number)) {
    // Errors of this range belong to their raiser: no report, passed on as is.
    st.report.clear();
    TransactionStep();
  } else {
    const bool report = (flags & kFlagReport) != 0;
    if (report) {
      std::string full(methodName);
      std::string method = full;
      std::string argNames;
      // "Mod.Proc(a,b)" splits into the method "Mod.Proc" and the names "a,b", and pop_back drops
      // the closing parenthesis. A name with no parenthesis has no argument names.
      if (std::size_t paren = full.find('('); paren != std::string::npos) {
        method = full.substr(0, paren);
        argNames = full.substr(paren + 1);
        if (!argNames.empty()) argNames.pop_back();
      }

      if (st.saved.source == "ErrorIn") {
        // Raised again by a procedure that already reported: keep its report.
        st.report = st.saved.description;
      } else {
        st.report = TemplateSection(method);
        // Apart from 0 and 203, sysErr adds an "API Error" line with the system's message for that
        // code.
        if (st.saved.sysErr != 0 && st.saved.sysErr != 203)
          AppendLine("  API Error: (" + std::to_string(st.saved.sysErr) + ") " + SystemMessage(st.saved.sysErr));
        DatabaseSection();
        if (flags & kFlagWebInfo) WebRequestSection();
      }

      std::string callStack = "  Call Stack: " + method + "(" + ArgumentList(argNames, args) + ")";
      if (st.saved.line != 0) callStack += "  at Line " + std::to_string(st.saved.line);
      callStack += " ";
      std::size_t chars = CharCount(callStack);
      if (chars < kCallStackWidth) callStack.append(kCallStackWidth - chars, '-');
      AppendLine(callStack);
      // The "Value Of" blocks follow the call-stack line in the report.
      if (!st.longValues.empty()) {
        AppendLine(st.longValues);
        st.longValues.clear();
      }
    }

    TransactionStep();

    if (report) {
      // The saved error becomes the report itself, under the source "ErrorIn", so a procedure that
      // raises it again keeps this text rather than building a new report.
      st.saved.source = "ErrorIn";
      st.saved.description = st.report;
      result = st.report;
    }
  }

  // Err() gets the possibly rewritten saved error back, and releasing the hold lets the next
  // failure be preserved.
  ErrRestore();
  st.saved.held = false;
  return result;
}

const std::string& LastErrorReport() { return State().report; }

void ResetErrorState() {
  State() = ModuleState {};
  Err().Clear();
}

void LogGuardedFailure(std::string_view name, const std::string& description) {
  // RemoveChars, under the log line, has a boundary of its own: a failure
  // there would come back here.
  static bool writing = false;
  // A call that comes back in while a line is being written returns at once, which breaks the loop
  // through the log's own failure handling.
  if (writing) return;
  writing = true;
  try {
    modGeneral::AppendLogEntry(std::string(name) + ": " + description);
  } catch (const std::exception&) {
    // Called from a handler: nothing may leave it. Only memory can run out
    // here (the log's own failures come back as an errno); the report
    // already made stays in memory.
  }
  writing = false;
}

// Placeholder: replaced by the full report builder.
#include "foundation/ErrorIn.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {
std::string g_report;
}

void Raise(std::int32_t number, std::string description, std::string source, std::int32_t sysErr) {
  throw AppError(number, std::move(description), std::move(source), sysErr);
}

void RaiseFileError(int err, std::string source) {
  if (err == ENOENT) throw AppError(76, "Path not found", std::move(source), err);
  throw AppError(75, "Path/File access error", std::move(source), err);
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
  } catch (const std::system_error& s) {
    err.Number = s.code().value() == ENOENT ? 76 : 75;
    err.Description = s.code().value() == ENOENT ? "Path not found" : "Path/File access error";
    err.Source = "quillon";
    err.LastDllError = s.code().value();
  } catch (const std::exception& x) {
    err.Number = 51;
    err.Source = "quillon";
    err.Description = x.what();
  } catch (...) {
    err.Number = 51;
    err.Source = "quillon";
    err.Description = "Internal error";
  }
}

std::string ErrorIn(std::string_view, const ArgValue&, std::int32_t) { return g_report; }
bool ErrMustStop() { return false; }
void ErrPreserve() {}
void ErrRestore() {}
const std::string& LastErrorReport() { return g_report; }
void ResetErrorState() { g_report.clear(); }
void LogGuardedFailure(std::string_view, const std::string&) {}

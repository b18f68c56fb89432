#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

// A numbered run-time error: what a failing procedure throws and its boundary
// turns into an error report. It lives here, below every other layer, so that
// the platform's own stand-ins (the socket layer) raise the same errors.
struct AppError : std::exception {
  std::int32_t number = 0;
  std::string source;
  std::string description;
  std::string helpFile;
  std::int32_t helpContext = 0;
  std::int32_t line = 0;
  std::int32_t sysErr = 0;  // errno of the failing system call, 0 when none

  AppError() = default;
  AppError(std::int32_t num, std::string desc, std::string src = "quillon", std::int32_t sys = 0)
      : number(num), source(std::move(src)), description(std::move(desc)), sysErr(sys) {}
  const char* what() const noexcept override { return description.c_str(); }
};

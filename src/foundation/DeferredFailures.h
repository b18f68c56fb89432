#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ErrorIn.h"

// The set text's edit routines report a failure through `guarded`, which
// writes the program-wide error state and the status log. On the set
// writer's thread (platform/SerialWriter.h) nothing program-wide may be
// touched: there each failure is kept, with the routine's name and
// arguments, and the window's thread reports it afterwards exactly as
// `guarded` would have.
namespace modGeneral {

struct DeferredFailure {
  std::string name;
  Args args;
  std::exception_ptr error;
};
using DeferredFailures = std::vector<DeferredFailure>;

// While one lives, the edit routines on its thread keep their failures in it.
class DeferFailures {
 public:
  explicit DeferFailures(DeferredFailures& into) : m_previous(current()) { current() = &into; }
  ~DeferFailures() { current() = m_previous; }
  DeferFailures(const DeferFailures&) = delete;
  DeferFailures& operator=(const DeferFailures&) = delete;

  static DeferredFailures*& current() {
    thread_local DeferredFailures* kept = nullptr;
    return kept;
  }

 private:
  DeferredFailures* m_previous;
};

// `guarded`, or on a thread under DeferFailures the same without any report:
// false on a failure, which is kept for ReportDeferred.
template <class ArgsFn, class Body>
bool guardedOrDeferred(const char* name, ArgsFn&& argsFn, Body&& body) {
  DeferredFailures* kept = DeferFailures::current();
  if (!kept) return guarded(name, std::forward<ArgsFn>(argsFn), std::forward<Body>(body));
  try {
    body();
    return true;
  } catch (...) {
    DeferredFailure f {name, {}, std::current_exception()};
    try {
      f.args = argsFn();
    } catch (const std::exception&) {
      // No memory for the values: reported without them, as guarded does.
    }
    try {
      kept->push_back(std::move(f));
    } catch (const std::exception&) {
      // No memory to keep it: the routine still answers its input.
    }
    return false;
  }
}

// On the window's thread: reports each kept failure through `guarded`.
inline void ReportDeferred(const DeferredFailures& failures) {
  for (const DeferredFailure& f : failures)
    guarded(
        f.name, [&] { return f.args; }, [&] { std::rethrow_exception(f.error); });
}

}  // namespace modGeneral

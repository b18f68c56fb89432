#pragma once

#include <string>

// The question the restore run asks when a restored file's target exists.
struct OverwriteQuestion {
  std::string Target;
  std::string TargetSize;  // bytes, as decimal text
  std::string SourceSize;
  std::string TargetDate;
  std::string SourceDate;
};

// The answers, numbered as the message box numbers Cancel, Yes and No.
enum ReplaceAnswer : int {
  kReplaceNone = 0,
  kReplaceCancel = 2,
  kReplaceYes = 6,
  kReplaceNo = 7,
  kReplaceYesToAll = 8,
  kReplaceNoToAll = 9,
};

// Who answers the question: the overwrite window in the program, a script in
// tests. ask() puts the question and returns at once, running no loop of its
// own; answer() is kReplaceNone until it is answered, then one of the
// answers above. The run waits in its own pump meanwhile, and drop() takes
// a question away unanswered when the run is cancelled.
class OverwritePrompt {
 public:
  virtual ~OverwritePrompt() = default;
  virtual void ask(const OverwriteQuestion& question) = 0;
  virtual int answer() = 0;
  virtual void drop() {}
};

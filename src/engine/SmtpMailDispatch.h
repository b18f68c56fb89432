#pragma once

#include <string>
#include <vector>

#include "engine/MailDispatch.h"

class MailDispatcher;

namespace engine {

class RunStatusSink;

// The backup run's mail destinations through the program's mail dispatch:
// the run's files go to the destination's address under its subject, and
// the dispatch's copied status texts go to the run's status line.
class SmtpMailDispatch : public MailDispatch {
 public:
  // The sink is the run's (not owned; may be null); the dispatcher is the
  // program's one unless a test passes its own.
  explicit SmtpMailDispatch(RunStatusSink* sink, MailDispatcher* dispatcher = nullptr);

  std::string UnavailableReason() const override;
  void Start(int number, const DestinationInfo& destination, const std::vector<std::string>& attachments) override;
  void Abort() override;
  void Follow(const platform::RunControl* control) override { m_control = control; }
  bool Done() const override;
  bool Sent() const override;
  platform::Failure Reason() const override;
  std::pair<std::int64_t, std::int64_t> Progress() const override;
  std::vector<platform::Failure> LeftOut() const override;

 private:
  RunStatusSink* m_sink;
  MailDispatcher& m_dispatcher;
  bool m_refused = false;
  const platform::RunControl* m_control = nullptr;
};

}  // namespace engine

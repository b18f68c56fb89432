#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/BackupItem.h"
#include "platform/Failure.h"
#include "platform/RunControl.h"

// How the backup run hands a mail destination's files to the mail dispatch:
// it starts the dispatch with the destination's number and the paths to
// attach, then pumps events until Done() (showing Progress() and holding its
// pause gate while the run is paused), and reads Sent(), Reason() and
// LeftOut().
namespace engine {

class MailDispatch {
 public:
  virtual ~MailDispatch() = default;

  // Empty when mail can be sent; otherwise the reason every mail destination
  // fails at once, before anything is packed for it.
  virtual std::string UnavailableReason() const = 0;

  // Starts sending the attachments to destination `number` (1-based) of the
  // run's set, whose recipient, subject and body `destination` holds (the
  // run's own copy). Returns at once; the work goes on in the event loop.
  virtual void Start(int number, const DestinationInfo& destination, const std::vector<std::string>& attachments) = 0;
  // Stops a mail in progress (the run was cancelled); the attachments may be
  // gone right after.
  virtual void Abort() = 0;
  // The run the mail is sent for, set once by the run that owns the
  // dispatch: its Cancel stops the mail, and while its pause gate is held
  // the mail in progress sends nothing more and no time limit of it runs
  // out. Abort ends a held mail as any other.
  virtual void Follow(const platform::RunControl* /*control*/) {}

  virtual bool Done() const = 0;
  virtual bool Sent() const = 0;
  // Why the mail was not sent: the reason the run shows in `what`, the
  // server's reply code or the error's number in `code` where one exists,
  // the server or the attachment concerned in `path`. May be empty.
  virtual platform::Failure Reason() const = 0;
  // The message's bytes sent so far of its size; 0 of 0 before it goes.
  virtual std::pair<std::int64_t, std::int64_t> Progress() const { return {0, 0}; }
  // The attachments the mail went without (vanished, unreadable, or changed
  // again when read once more), each with its path and reason.
  virtual std::vector<platform::Failure> LeftOut() const { return {}; }
};

}  // namespace engine

#include "engine/SmtpMailDispatch.h"

#include "engine/RunStatusSink.h"
#include "foundation/BackupItem.h"
#include "mail/MailDispatcher.h"

namespace engine {
namespace {
constexpr const char* kBusy = "Mail not sent: another mail is being sent";
}

SmtpMailDispatch::SmtpMailDispatch(RunStatusSink* sink, MailDispatcher* dispatcher)
    : m_sink(sink), m_dispatcher(dispatcher ? *dispatcher : modMail::Dispatcher()) {}

// Incomplete mail settings fail the mail destination with what is missing,
// before anything is packed for it; nobody may be there to fill them in.
std::string SmtpMailDispatch::UnavailableReason() const { return MailDispatcher::MissingSettings(); }

void SmtpMailDispatch::Start(int /*number*/, const DestinationInfo& info, const std::vector<std::string>& attachments) {
  MailDispatcher& d = m_dispatcher;
  // A test mail still under way keeps the dispatch; this mail fails at once
  // rather than take over its values.
  m_refused = d.AttemptUnderWay();
  if (m_refused) return;
  d.Follow(m_control);
  // Only the mail destination starts a mail: `info` is its slot.
  const std::string to = info.EmailID;
  const std::string body = info.Body;
  const std::string subject = info.Subject;
  d.MailAttachments = attachments;
  d.MailSent = false;
  d.MailDone = false;
  d.MailTestMode = false;
  RunStatusSink* sink = m_sink;
  d.PrepareBackupMail(
      to, subject,
      [sink](const std::string& text) {
        if (sink) sink->ShowStatus(text);
      },
      body);
  d.SendMail();
}

void SmtpMailDispatch::Abort() {
  if (!m_refused) m_dispatcher.Abort();
}

bool SmtpMailDispatch::Done() const { return m_refused || m_dispatcher.MailDone; }

bool SmtpMailDispatch::Sent() const { return !m_refused && m_dispatcher.MailSent; }

platform::Failure SmtpMailDispatch::Reason() const {
  if (m_refused) return {.what = kBusy, .path = {}};
  return m_dispatcher.LastFailure;
}

std::pair<std::int64_t, std::int64_t> SmtpMailDispatch::Progress() const {
  if (m_refused) return {0, 0};
  return {m_dispatcher.BytesSent, m_dispatcher.BytesTotal};
}

std::vector<platform::Failure> SmtpMailDispatch::LeftOut() const {
  if (m_refused) return {};
  return m_dispatcher.LeftOut;
}

}  // namespace engine

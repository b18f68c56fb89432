#include "engine/MailDestination.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <QEventLoop>
#include <QTimer>

#include "engine/MailDispatch.h"
#include "foundation/Paths.h"
#include "platform/FileCopy.h"
#include "platform/PauseGate.h"

namespace engine {
using platform::fileops::kErrFileNotFound;

namespace {

// Waits up to ms for events, handling them as they come, so a wait on
// another part of the program neither spins nor freezes the windows.
void pumpWait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The log line says the mail was not sent once: a reason that says so
// already gives only its own words after it.
std::string withoutNotSent(const std::string& reason) {
  constexpr std::string_view said = "Mail not sent";
  if (reason.rfind(said, 0) != 0) return reason;
  std::string rest = reason.substr(said.size());
  if (rest.rfind(": ", 0) == 0) rest.erase(0, 2);
  return rest.empty() ? reason : rest;
}

}  // namespace

Delivery MailDestination::Deliver() {
  BackupItem& item = m_run.Set().CurrentItem;
  const RunFiles& files = m_run.Files();
  MailDispatch& mail = m_run.Mail();
  m_run.Log("Performing Email Backup");
  m_run.CheckCancel();
  item.ActiveDestination = ActiveDestination {};
  item.ActiveDestination.Type = destEmail;
  if (std::string why = mail.UnavailableReason(); !why.empty())
    return Delivery::Failed({.what = std::move(why), .path = {}});
  std::vector<std::string> attachments;
  std::map<std::string, std::string> sources;  // the listed file each attachment was made of
  m_failures = {};
  const std::size_t total = files.listCount;
  // The one archive counts once it is sent; listed files as each is made
  // ready to go with the mail.
  const std::int64_t archiveSize = std::max<std::int64_t>(0, platform::fileops::FileLength(files.archivePath));
  // Each prepared file keeps its own working folder until the mail is done:
  // the dispatch reads the attachments while it sends.
  const std::string workFolder = files.runFolder + "/mail";
  if (item.Compression == compressOneArchive) {
    startCounts(1, archiveSize);
    attachments.push_back(files.archivePath);
  } else if (item.Compression == compressNone || item.Compression == compressArchivePerFile) {
    startCounts(files.listCount, files.listBytes);
    const platform::Failure unread = deliverEachFile(
        {.workFolder = workFolder, .forUpload = true, .keepPrepared = true, .folder = {}, .placeAhead = {}},
        [&](const PreparedFile& f, FailedFile& failure) {
          // A file gone before it is attached is its own failure; the mail
          // goes with the rest.
          if (!modGeneral::FileExists(f.delivered)) {
            failure = {kErrFileNotFound, "File not found", f.source, "", std::strerror(ENOENT)};
            return Stored::No;
          }
          attachments.push_back(f.delivered);
          sources[f.delivered] = f.source;
          return Stored::Yes;
        });
    // Nothing to attach is no success. A mail holds files only: the walk
    // passes an empty folder's line over.
    if (unread.failed()) return Delivery::Failed(unread);
  }
  const auto removeWorkFolders = [&] { removePrepared(workFolder); };
  if (!m_failures.empty()) {
    removeWorkFolders();
    return Delivery::Failed(filesFailure(failureSummary(m_failures.size(), total)));
  }
  if (attachments.empty()) {
    removeWorkFolders();
    return Delivery::Failed({.what = "No listed file could be read: nothing to send", .path = {}});
  }
  m_run.CheckCancel();
  m_run.Status("Connecting to mail server");
  m_run.Pump();
  m_run.Log("Sending Mail");
  // The destination in use: with one destination per run that is the
  // stored one, whatever the loop's count.
  mail.Start(m_number, item.Destinations[static_cast<std::size_t>(m_number)], attachments);
  // The mail goes out on the dispatch's own thread: this one only shows
  // how far it is and answers Pause and Cancel. This loop is the run's pause
  // point while the mail goes (the run's own one would wait here, with the
  // mail's events not taken): it holds the run's gate while the run is
  // paused, which holds the mail, and a Cancel stops the mail before the
  // gate is let go, so a held mail never sends the end of its message after
  // a Cancel.
  struct HeldWhilePaused {
    platform::PauseGate& gate;
    bool held = false;
    void Set(bool now) {
      if (now == held) return;
      held = now;
      if (now) gate.Hold();
      else gate.Release();
    }
    ~HeldWhilePaused() { Set(false); }
  } pause {m_run.Control().Pause()};
  while (!mail.Done()) {
    pumpWait(20);
    if (m_run.Control().Cancelled()) {
      mail.Abort();
      m_run.Stop({});
    }
    pause.Set(m_run.Sink().Paused());
    if (const auto [sent, size] = mail.Progress(); size > 0) m_run.State().SetUpload(sent, size);
  }
  pause.Set(false);
  // A listed file the mail went without (gone, unreadable, or changing
  // each time it was read) is that file's failure, not the mail's. (Without
  // any of its files, as without the one archive, the mail is not sent.)
  for (const platform::Failure& f : mail.LeftOut())
    if (const auto source = sources.find(f.path); source != sources.end())
      m_run.NoteUnreadable(source->second, f.err ? platform::fileops::SourceWords(f.err) : f.what);
  const platform::Failure why = mail.Sent() ? platform::Failure {} : mail.Reason();
  m_run.Sink().MailFinished(mail.Sent(), why.what);
  // The log keeps the server (or the attachment) the mail failed on beside
  // the reason, also where the reason does not name it.
  if (!mail.Sent())
    m_run.Log(
        "Could not send mail: " + withoutNotSent(why.what) +
        (why.path.empty() || why.what.find(why.path) != std::string::npos ? std::string() : " (" + why.path + ")"));
  // The temporaries go only now: the dispatch reads them until it is done.
  removeWorkFolders();
  m_run.CheckCancel();
  if (mail.Sent() && item.Compression == compressOneArchive) countFile(archiveSize);
  if (mail.Sent()) return Delivery::Done();
  return Delivery::Failed(why);
}

}  // namespace engine

#include "storage/FtpVersionRemoval.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>

#include "storage/SettleRule.h"
#include "storage/VersionProof.h"
#include "foundation/BackupItem.h"
#include "foundation/StatusLog.h"
#include "foundation/VersionLines.h"
#include "foundation/modRegistry.h"
#include "ftp/FtpSession.h"
#include "platform/AppError.h"
#include "platform/Checkpoint.h"
#include "platform/Failure.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/TextUtil.h"

namespace storage {

namespace {

modGeneral::VersionLine lineOf(const std::string& text) { return modGeneral::ParseVersionLine(text); }

// A port as a number, 0 where the text names none.
long portNumber(const std::string& text) {
  const long p = std::strtol(text.c_str(), nullptr, 10);
  return p > 0 && p <= 65535 ? p : 0;
}

std::string portOf(const std::string& text) {
  const long p = portNumber(text);
  return std::to_string(p != 0 ? p : 21);
}

// The name a version folder takes before it is deleted: beside it,
// recognisable as the program's, never a version's name.
constexpr const char* kRemovalPrefix = ".quillon-removed-";

// A busy server's log-in is tried this many times.
constexpr int kLogInTries = 4;

std::string RemovalName() {
  static std::mt19937 rng {std::random_device {}()};
  static const char* const chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The program folder's mark proves the name this program folder's own.
  std::string name = modGeneral::OwnWorkingPrefix(kRemovalPrefix);
  for (int i = 0; i < 6; ++i) name += chars[std::uniform_int_distribution<int>(0, 35)(rng)];
  return name;
}

bool IsRemovalName(const std::string& name) {
  return platform::fileops::IsTemporaryName(name, kRemovalPrefix) || modGeneral::IsOwnWorkingName(name, kRemovalPrefix);
}

}  // namespace

clsFtpFiles FactsAndListing(const clsFtpFiles& facts, const clsFtpFiles& listed) {
  auto isLink = [](const clsFtpFile& f) {
    return !f.FilePath.empty() || (!f.Permissions.empty() && f.Permissions[0] == 'l');
  };
  // Neither file nor folder to the proof: nothing is entered or deleted by
  // it, and the version that holds it stays whole.
  auto unsure = [](clsFtpFile& f) {
    f.Permissions = "?";
    f.IsDirectory = false;
  };
  auto named = [](const clsFtpFiles& in, const std::string& name) {
    return std::count_if(in.begin(), in.end(), [&](const clsFtpFile& f) { return f.Filename == name; });
  };
  clsFtpFiles out;
  for (clsFtpFile f : facts) {
    // A name either listing gives twice, or only MLSD gives, is no proof.
    if (named(facts, f.Filename) != 1 || named(listed, f.Filename) != 1) unsure(f);
    for (const clsFtpFile& l : listed) {
      if (l.Filename != f.Filename) continue;
      if (isLink(l)) {
        f.Permissions = "l";
        if (f.FilePath.empty()) f.FilePath = l.FilePath.empty() ? std::string("?") : l.FilePath;
      } else if (isLink(f)) {
        // MLSD's link stays a link.
      } else if (l.IsDirectory != f.IsDirectory) {
        unsure(f);  // the two disagree on what it is
      } else if (!f.IsDirectory && f.FileSize != l.FileSize) {
        unsure(f);  // or on how long it is: neither length is believed
      }
    }
    out.Add(std::move(f));
  }
  // A name only the listing shows is neither file nor folder to the proof.
  for (const clsFtpFile& l : listed) {
    if (l.Filename == "." || l.Filename == "..") continue;
    if (named(facts, l.Filename) != 0) continue;
    clsFtpFile f = l;
    unsure(f);
    out.Add(std::move(f));
  }
  return out;
}

std::string FtpRemovalName() { return RemovalName(); }

bool IsFtpRemovalName(const std::string& name) { return IsRemovalName(name); }

std::string CollapseSlashes(const std::string& path) {
  std::string out;
  for (char c : path)
    if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool OnServerOf(const modGeneral::VersionLine& line, const DestinationInfo& d) {
  return line.IsFtp() && line.host == d.FTPHost && portNumber(line.port) == portNumber(d.FTPPort);
}

FtpVersionRemover::FtpVersionRemover(const BackupItem& item, std::chrono::milliseconds answerLimit,
                                     ftp::FtpSession* lent)
    : m_set(item.ItemName), m_answerLimit(answerLimit), m_lent(lent) {
  const int count = std::clamp<int>(item.DestCount, 0, kMaxDestinations);
  for (int i = 1; i <= count; ++i) {
    const DestinationInfo& d = item.Destinations[static_cast<size_t>(i)];
    if (d.Type != destFtp || d.FTPHost.empty()) continue;
    m_destinations.push_back({d.FTPHost, portOf(d.FTPPort), CollapseSlashes(d.FTPFolder.empty() ? "/" : d.FTPFolder),
                              d.FTPUser, ftp::PassiveMode(d.FTPPassive)});
  }
}

FtpVersionRemover::~FtpVersionRemover() {
  endSession();
  if (m_journal) m_journal->Leave();
  LeaveRecords();
}

platform::Failure FtpVersionRemover::refusal(const std::vector<std::string>& lines, size_t index,
                                             const std::string& folder) const {
  auto refused = [&](const char* why) { return platform::Failure {.code = 0, .what = why, .path = folder}; };
  const std::string host = lineOf(lines[index]).host;
  const std::string port = portOf(lineOf(lines[index]).port);
  const size_t slash = folder.rfind('/');
  if (folder.empty() || folder[0] != '/' || slash == std::string::npos) return refused("not an absolute folder");
  const std::string name = folder.substr(slash + 1);
  const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
  if (name.empty() || name == "." || name == ".." || folder.find("/../") != std::string::npos ||
      folder.find("/./") != std::string::npos)
    return refused("not one folder below a destination of the set");
  bool below = false;
  for (const auto& d : m_destinations)
    if (d.host == host && d.port == port && d.folder == parent) below = true;
  if (!below) return refused("not one folder below an FTP destination of the set");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == index || !lineOf(lines[i]).IsFtp()) continue;
    if (lineOf(lines[i]).host == host && portOf(lineOf(lines[i]).port) == port &&
        CollapseSlashes(lineOf(lines[i]).folder) == folder)
      return refused("a version that stays uses the folder");
  }
  return {};
}

// The mode of the destination on the line's server, user and parent folder
// (`folder` has passed the rule); passive where the line's user is no longer
// the destination's, which crosses more firewalls than PORT.
bool FtpVersionRemover::passiveFor(const std::string& line, const std::string& folder) const {
  const size_t slash = folder.rfind('/');
  const std::string parent = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
  const modGeneral::VersionLine v = lineOf(line);
  for (const auto& d : m_destinations)
    if (d.host == v.host && d.port == portOf(v.port) && d.user == v.user && d.folder == parent) return d.passive;
  return true;
}

// One method, its answer awaited at most the answer limit. Nothing failed,
// the refusal ("<command> refused: <number> <text>") or, when the server
// left it unanswered, kErrNoAnswer with whose answer it left out; the last
// is kept for the caller to tell a refusal from trouble.
platform::Failure FtpVersionRemover::run(const std::string& command, const ftp::FtpCall& call) {
  // The client's own time-out does not answer: the answer limit is the
  // watchdog's one tick, and the client is not asked whether it is idle.
  const ftp::WaitRules rules {.tick = m_answerLimit, .watchdogTicks = 1, .idleEnds = false, .timeOutAnswers = false};
  m_refused = false;
  // A session that left a command unanswered is out of step and may be
  // dead: nothing more is sent on it.
  if (m_session->Silent()) {
    m_last = {ftp::FtpSession::kErrNoAnswer, "no answer to " + command + " (the server stopped answering)",
              call.Path()};
    return m_last;
  }
  if (m_session->Run(call, rules) != ftp::WaitEnd::Answered) {
    // A method of several commands names the one left unanswered; the
    // log-in keeps its own name.
    const std::string verb = m_session->LastCommandVerb();
    const bool named = verb.empty() || command == "log-in" || command.rfind(verb, 0) == 0;
    m_last = {ftp::FtpSession::kErrNoAnswer, "no answer to " + (named ? command : verb), call.Path()};
    return m_last;
  }
  m_last = {};
  if (m_session->Outcome().failed()) {
    const platform::Failure refused = m_session->Failed(call.Path());
    m_last = {.code = refused.code,
              .what = command + " refused: " + platform::ShownNumber(refused.code) + " " + refused.what,
              .path = refused.path,
              .err = refused.err};
    m_refused = true;
  }
  return m_last;
}

// Lists the current folder, `path`, by LIST with the names that begin
// with "." (what a removal renamed aside has one, and some servers leave
// such names out of a plain listing). A server that refuses that, or lists
// nothing at all that way, is asked for a plain listing: a folder that
// holds versions is never empty, so an empty answer is taken for a misread
// option. Where the server offers MLSD it is read first, and an entry is a
// link where either listing shows it as one: some servers' MLSD facts
// tell what a link leads to while their LIST marks it, others the other
// way round (FactsAndListing). A listing that did not come although its
// command succeeded fails without words, about `path`.
platform::Failure FtpVersionRemover::list(const std::string& path) {
  const platform::Failure unlisted {.code = ftp::FtpSession::kErrNoAnswer, .what = {}, .path = path};
  std::optional<clsFtpFiles> facts;
  if (m_facts) {
    m_listing = nullptr;
    if (platform::Failure f = run("MLSD " + path, ftp::FtpCall::Mlsd()); f.failed()) return f;
    if (!m_session->Entries()) return unlisted;
    facts = *m_session->Entries();
  }
  platform::Failure failed;
  m_listing = m_session->ListAll(
      [&](const std::string& command, const ftp::FtpCall& call) {
        failed = run(command + " " + path, call);
        return !failed.failed();
      },
      !m_facts);
  if (!m_listing) return failed.failed() ? failed : unlisted;
  if (facts) {
    m_merged = FactsAndListing(*facts, *m_listing);
    m_listing = &m_merged;
  }
  return {};
}

// What the version wrote below its folder, with the length of each file:
// the proof of what may be removed (storage/VersionProof.h). None, or why
// that cannot be told (about the folder), in which case nothing of the
// version is removed.
platform::Failure FtpVersionRemover::written(const std::string& line, const std::string& folder, Written& out) const {
  std::string why = WhatVersionWrote(line, folder, out);
  if (why.empty()) return {};
  return {.code = 0, .what = std::move(why), .path = folder};
}

// The FTP proof: lists the version folder and each folder the version
// wrote, and takes a name for the version's only where the listing shows
// what the version wrote there: a plain file of the version's list at the
// length it was stored at, a folder the version made, never an entry the
// listing marks as a link or shows as anything else. Where the server
// offers MLSD, an entry its facts or LIST show as a link is never entered
// or deleted. A link neither marks (DOS listings, Unix listings that show
// what a link leads to, and no MLSD or one whose facts tell what a link
// leads to) is taken for what it leads to: a link to a folder holding just
// the version's names at their lengths is emptied through it. Anything else is collected in `foreign` (a file the
// version wrote, listed at another length, in `lengths` where given); the files to
// delete in `files`, the folders in `folders`. The failure of the command
// that could not be run, or none.
platform::Failure FtpVersionRemover::survey(const std::string& work, const Written& w,
                                            std::vector<std::string>& foreign, Places& files, Places& folders,
                                            std::vector<OtherLength>* lengths) {
  m_sameTime = m_otherTime = 0;
  // The files and folders found are kept by their place in `w`, never
  // copied: the proof holds the version's list once.
  const PackedPaths& named = w.folders.Paths();
  std::vector<bool> listed(named.size(), false);  // folders the listing of their parent showed
  // Files whose time the list recorded and the listing did not tell, each
  // asked of the server once at most (MDTM).
  std::vector<bool> asked(m_mdtm == Mdtm::No ? 0 : w.files.size(), false);
  // A file of the version, of its length, written when the list says or at
  // another time.
  auto timed = [&](const std::string& rel, std::size_t at, bool same) {
    ++(same ? m_sameTime : m_otherTime);
    if (same) files.push_back(static_cast<std::uint32_t>(at));
    else foreign.push_back(rel + std::string(kWrittenAtAnotherTime));
  };
  for (std::size_t i = 0; i <= named.size(); ++i) {
    // The version folder first, then each folder the version wrote, a
    // folder before those below it.
    const bool top = i == 0;
    const std::size_t place = top ? 0 : i - 1;
    if (!top && !listed[place]) continue;
    const std::string f = top ? std::string() : std::string(named.PathAt(place));
    const std::string path = f.empty() ? work : work + "/" + f;
    if (platform::Failure entered = enterAndList(path); entered.failed()) return entered;
    if (!top) folders.push_back(static_cast<std::uint32_t>(place));
    std::vector<std::pair<std::string, std::size_t>> asks;  // a name in `path`, its place in `w`
    if (const clsFtpFiles* entries = m_listing) {
      for (const clsFtpFile& e : *entries) {
        if (e.Filename == "." || e.Filename == "..") continue;
        const std::string rel = f.empty() ? e.Filename : f + "/" + e.Filename;
        const bool link = (!e.Permissions.empty() && e.Permissions[0] == 'l') || !e.FilePath.empty();
        // A plain file or folder, or a listing that does not say (DOS).
        const bool plain = e.Permissions.empty() || e.Permissions[0] == '-' || e.Permissions[0] == 'd';
        bool ours = false;
        if (!link && plain && e.Filename.find('/') == std::string::npos) {
          if (e.IsDirectory) {
            if (const std::size_t at = named.Find(rel); at != PackedPaths::npos) {
              ours = true;
              listed[at] = true;
            }
          } else if (const std::size_t at = w.files.Paths().Find(rel); at != PackedPaths::npos) {
            ours = e.FileSize == w.files.Paths().NumberAt(at);
            // Where the list and the listing both tell when the file was
            // written, a copy of another time is no file of the version;
            // where only the list does, the server is asked (MDTM).
            const std::string_view written = w.files.Paths().TextAt(at);
            if (ours && !written.empty() && !e.Modified.empty()) {
              timed(rel, at, written == "m" + e.Modified);
              continue;
            }
            if (ours && !written.empty() && at < asked.size() && !asked[at]) {
              asked[at] = true;
              asks.emplace_back(e.Filename, at);
              continue;
            }
            if (ours) files.push_back(static_cast<std::uint32_t>(at));
            else if (lengths && e.FileSize >= 0) {
              lengths->push_back({rel, e.FileSize, w.files.Paths().NumberAt(at)});
              continue;
            }
          }
        }
        if (!ours) foreign.push_back(rel);
      }
    }
    // After the listing is read: the asks leave it as it is, by each file's
    // absolute path (a name that begins with digits is never read as a
    // time to set).
    for (const auto& [name, at] : asks) {
      const std::string rel = f.empty() ? name : f + "/" + name;
      if (m_mdtm != Mdtm::No) {
        const std::string file = path + "/" + name;
        const platform::Failure told = run("MDTM " + file, ftp::FtpCall::Mdtm(file));
        if (!told.failed()) {
          m_mdtm = Mdtm::Yes;
          timed(rel, at, w.files.Paths().TextAt(at) == "m" + m_session->RemoteModified());
          continue;
        }
        if (!m_refused || !live()) return told;
        // A server that does not know the command says so at the first;
        // one that will not tell a file's time leaves it to its length.
        if (told.code == platform::kServerReplyBase + 500 || told.code == platform::kServerReplyBase + 502)
          m_mdtm = Mdtm::No;
        m_last = {};
        m_refused = false;
      }
      files.push_back(static_cast<std::uint32_t>(at));
    }
  }
  return {};
}

// Enters `path` and lists it: the failure of the command that could not be
// run, or none.
platform::Failure FtpVersionRemover::enterAndList(const std::string& path) {
  platform::Failure f = run("CWD " + path, ftp::FtpCall::Cwd(path));
  if (!f.failed()) f = list(path);
  return f;
}

// None when the listing of `path` shows it empty: the one proof that RMD
// removes nothing but the folder. Else what it still holds, or the failure
// of the command that could not be run.
platform::Failure FtpVersionRemover::listedEmpty(const std::string& path) {
  if (platform::Failure f = enterAndList(path); f.failed()) return f;
  if (const clsFtpFiles* entries = m_listing)
    for (const clsFtpFile& e : *entries)
      if (e.Filename != "." && e.Filename != "..")
        return {.code = 0, .what = "the folder " + path + " still holds " + e.Filename, .path = path};
  return {};
}

// Why a removal left its version: the failure of the step that left it,
// about `folder` where it names no path of its own.
platform::Failure FtpVersionRemover::leftFailure(platform::Failure why, const std::string& folder) {
  if (why.what.empty()) why.what = "the server did not answer as it should";
  if (why.path.empty()) why.path = folder;
  return why;
}

bool FtpVersionRemover::live() const { return m_session && m_session->Live(); }

// "a, b, c and 4 more": what a log line names of a folder's content.
std::string FtpVersionRemover::Named(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < 5; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > 5) out += " and " + std::to_string(names.size() - 5) + " more";
  return out.empty() ? std::string("nothing the server lists") : out;
}

// The version folder is renamed aside in its parent first, so that a
// removal cut short never leaves a version in part under its own name; the
// name it takes is recorded with the line first, so that the next rotation
// takes the removal up there (`takeUp`) and never counts it done while the
// folder stands. Only the files the version wrote, at their lengths, are
// deleted, a folder removed only when its listing shows it empty, and the
// version folder last; a folder holding anything else keeps its name and its
// line. A server that will not rename folders gets the same in place.
FtpVersionRemover::Outcome FtpVersionRemover::removeVersion(const std::string& line, const std::string& folder,
                                                            const std::string& parent, const std::string& takeUp,
                                                            const Written& w, platform::Failure& why) {
  std::string work = takeUp.empty() ? folder : takeUp;
  if (takeUp.empty()) {
    std::string removal;
    for (int attempt = 0; attempt < 8 && removal.empty(); ++attempt) {
      const std::string name = RemovalName();
      bool taken = false;
      if (const clsFtpFiles* files = m_listing)
        for (const clsFtpFile& f : *files) taken = taken || f.Filename == name;
      if (!taken) removal = platform::JoinPath(parent, name);
    }
    // Without its record the removal name would be no proof: no rename.
    if (!removal.empty()) {
      JournalRecord record;
      record.step = JournalStep::Remove;
      record.place = placeOf(line, parent);
      record.set = m_set;
      record.version = folder.substr(folder.rfind('/') + 1);
      record.aside = removal.substr(removal.rfind('/') + 1);
      record.own = line;
      record.ownWrote = w;
      platform::Failure unwritten;
      m_journal = Journal::Begin(std::move(record), unwritten);
      if (!m_journal) {
        modGeneral::LogEvent("The removal of " + folder + " could not be recorded (" + unwritten.what +
                             "); it is removed in place");
        removal.clear();
      }
    }
    if (!removal.empty()) {
      platform::Checkpoint("rotate-recorded");
      why = run("RNFR " + folder, ftp::FtpCall::Rename(folder, removal));
      if (!why.failed()) {
        work = removal;
        platform::Checkpoint("rotate-renamed");
      } else {
        // A rename the server refused was not taken: its record ends. One
        // left unanswered may have been: its record stays for the next
        // pass to settle by the set's lines.
        const std::int32_t number = m_refused ? m_last.code : 0;
        const bool refusedRename = ftp::RefusedByReply(number) && live();
        if (refusedRename) m_journal->End();
        else m_journal->Leave();
        m_journal.reset();
        if (!refusedRename) return Outcome::Trouble;
        why = {};
      }
    }
  }
  // A version renamed aside in this pass, nothing of it deleted yet, keeps
  // its name wherever it stays; one taken up stays aside until it is gone.
  auto nameBack = [&] {
    if (work == folder || !takeUp.empty() || !live()) return;
    const platform::Failure trouble = run("RNFR " + work, ftp::FtpCall::Rename(work, folder));
    if (!trouble.failed() && m_journal) {
      m_journal->End();
      m_journal.reset();
    } else if (trouble.failed())
      modGeneral::LogEvent("Could not give the version " + folder + " its name back; it is " + work + ": " +
                           trouble.what);
  };
  std::vector<std::string> foreign;
  Places files, folders;
  std::vector<OtherLength> lengths;
  why = survey(work, w, foreign, files, folders, &lengths);
  if (why.failed()) {
    if (m_refused && live()) {
      nameBack();
      return Outcome::Refused;
    }
    return Outcome::Trouble;
  }
  // Once something is deleted, a removal that stops stays aside with its
  // record and its line, for the next rotation to take up: refused where
  // the server said no, trouble where it did not answer as it should.
  auto unfinished = [&] { return m_refused && live() ? Outcome::Refused : Outcome::Trouble; };
  if (!foreign.empty() || !lengths.empty()) {
    nameBack();
    why = {.code = 0,
           .what = NotOnlyTheVersion(foreign.empty() ? std::string() : Named(foreign), lengths),
           .path = takeUp.empty() ? folder : work};
    return Outcome::Refused;
  }
  for (const std::uint32_t f : files) {
    const std::string path = work + "/" + std::string(w.files.Paths().PathAt(f));
    why = run("DELE " + path, ftp::FtpCall::Dele(path));
    if (why.failed()) return unfinished();
  }
  // The folders below first, the version folder last.
  for (std::size_t n = folders.size() + 1; n-- > 0;) {
    const std::string path = n == 0 ? work : work + "/" + std::string(w.folders.Paths().PathAt(folders[n - 1]));
    why = listedEmpty(path);
    if (why.failed()) {
      // Listed and not empty: something came in that is not the version's.
      if (live() && !m_last.failed()) return Outcome::Refused;
      return unfinished();
    }
    why = run("CWD " + parent, ftp::FtpCall::Cwd(parent));
    if (!why.failed()) why = run("RMD " + path, ftp::FtpCall::Rmd(path));
    if (why.failed()) return unfinished();
  }
  // Done only when the parent's listing shows neither name (a removal
  // taken up under its removal name: that name; the version's name may be
  // another version's since).
  why = enterAndList(parent);
  if (why.failed()) return Outcome::Trouble;
  const std::string name = folder.substr(folder.rfind('/') + 1);
  const std::string aside = work.substr(work.rfind('/') + 1);
  if (const clsFtpFiles* entries = m_listing)
    for (const clsFtpFile& e : *entries)
      if ((takeUp.empty() && e.Filename == name) || e.Filename == aside) {
        why = {.code = 0,
               .what = "the server said the folder was removed, yet lists " + e.Filename,
               .path = platform::JoinPath(parent, e.Filename)};
        return Outcome::Refused;
      }
  return Outcome::Removed;
}

// The session of the line's server: the lent one where it serves the
// line's account (lendable), else a new one logged in with the line's user
// and unscrambled password (no user: an anonymous log-in; a user may have
// no password); in the parent folder of the version, listed. The failure
// of the command that could not be run, or none.
platform::Failure FtpVersionRemover::openParent(const std::string& line, const std::string& folder,
                                                const std::string& parent) {
  const modGeneral::VersionLine v = lineOf(line);
  m_facts = false;
  m_mdtm = Mdtm::No;
  m_quitLent = false;
  m_lentIn.clear();
  if (lendable(v)) {
    m_session = m_lent;
    if (m_lent->Connected() && m_lent->ControlOpen()) {
      // Where it goes back to; a session left silent answers nothing here.
      if (platform::Failure f = run("PWD", ftp::FtpCall::Pwd()); f.failed()) return f;
      m_lentIn = m_lent->Directory();
      if (m_lentIn.empty()) return {.code = 0, .what = "the server did not name the folder it is in", .path = parent};
    } else {
      m_quitLent = true;
      // A silence its holder met ended with its connection.
      if (m_lent->Silent()) m_lent->Renew();
      if (platform::Failure f = logIn(); f.failed()) return f;
    }
  } else {
    m_owned = std::make_unique<ftp::FtpSession>(ftp::FtpSession::Peer {
        .host = v.host,
        .port = static_cast<std::int32_t>(std::stol(portOf(v.port))),
        .user = v.user,
        .password = v.user.empty() ? std::string() : modRegistry::ToggleCharHighBit(std::string(v.password)),
        .passive = passiveFor(line, folder),
        .answerLimit = std::chrono::duration_cast<std::chrono::seconds>(m_answerLimit),
        .listingEntries = ftp::kCleanUpListingEntries});
    m_owned->Renew();
    m_session = m_owned.get();
    if (platform::Failure f = logIn(); f.failed()) return f;
  }
  // Whether the server offers MLSD; one that refuses FEAT is listed by LIST.
  if (const platform::Failure f = run("FEAT", ftp::FtpCall::Feat()); !f.failed()) {
    m_facts = m_session->OffersMlsd();
    m_mdtm = m_session->OffersMdtm() ? Mdtm::Yes : Mdtm::No;
  } else {
    m_mdtm = Mdtm::Unknown;
    if (!m_refused || !live()) return f;
    m_last = {};
    m_refused = false;
  }
  return enterAndList(parent);
}

// Whether the line's version is on the lent session's server and account.
bool FtpVersionRemover::lendable(const modGeneral::VersionLine& v) const {
  if (!m_lent) return false;
  const ftp::FtpSession::Peer& peer = m_lent->Server();
  return v.host == peer.host && std::stol(portOf(v.port)) == peer.port && v.user == peer.user;
}

// Logs in; a busy server's refusal (a connection it still counts, on a
// server that allows one per address) is tried again after a pause, a few
// times at most.
platform::Failure FtpVersionRemover::logIn() {
  const std::chrono::milliseconds pause = std::min(m_answerLimit, ftp::kBusyPause);
  for (int refused = 1;; ++refused) {
    platform::Failure f = run("log-in", ftp::FtpCall::Open());
    if (!f.failed() || !m_refused || !ftp::LogInBusy(f.code) || refused >= kLogInTries) return f;
    modGeneral::LogEvent("FTP: " + m_session->Server().host + " is busy (" + f.what + "); trying again");
    ftp::WaitOutBusy(pause, refused);
  }
}

// Hands the lent session back (quit where it was closed when lent; else in
// the folder it was lent in, that folder listed; closed where that cannot
// be, so that its holder sends nothing into another folder) or ends the
// remover's own.
void FtpVersionRemover::endSession() {
  if (m_session && m_session == m_lent) {
    try {
      if (m_quitLent) {
        m_lent->Quit(m_answerLimit);
      } else if (!m_lentIn.empty() && live()) {
        bool back = !run("CWD " + m_lentIn, ftp::FtpCall::Cwd(m_lentIn)).failed();
        back = back && m_lent->ListAll([this](const std::string& command, const ftp::FtpCall& call) {
          return !run(command + " " + m_lentIn, call).failed();
        }) != nullptr;
        if (!back && m_lent->Connected()) m_lent->Close();
      }
    } catch (const AppError&) {
      // A session that cannot be handed back as it was is closed.
      try {
        m_lent->Close();
      } catch (const AppError&) {
        m_lent->Abandon();
      }
    }
  }
  m_listing = nullptr;
  m_session = nullptr;
  m_owned.reset();
  m_quitLent = false;
  m_lentIn.clear();
}

// How a removal ended: logged where it left the version (named by `host`
// and `folder`), and its failure kept for Why().
FtpVersionRemover::Outcome FtpVersionRemover::ended(Outcome outcome, const platform::Failure& why,
                                                    const std::string& host, const std::string& folder) {
  endSession();
  m_why = {};
  if (outcome != Outcome::Removed) {
    modGeneral::LogEvent("Version not removed: " + host + " " + folder + ": " + why.what);
    m_why = leftFailure(why, folder);
  }
  return outcome;
}

FtpVersionRemover::Outcome FtpVersionRemover::RemoveAsideAt(const std::string& line, const std::string& recorded,
                                                             const VersionWrote& w) {
  const modGeneral::VersionLine v = lineOf(line);
  const std::string folder = CollapseSlashes(v.folder);
  const size_t slash = folder.rfind('/'), cut = recorded.rfind('/');
  platform::Failure why;
  Outcome outcome = Outcome::Trouble;
  if (slash == std::string::npos || cut == std::string::npos || folder.compare(0, slash, recorded, 0, cut) != 0 ||
      !IsRemovalName(recorded.substr(cut + 1))) {
    why = {.code = 0, .what = "it lies where no removal of it goes", .path = recorded};
    outcome = Outcome::Refused;
  } else {
    const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
    try {
      why = openParent(line, folder, parent);
      if (!why.failed()) outcome = removeVersion(line, folder, parent, recorded, w, why);
      if (outcome == Outcome::Removed) modGeneral::RemoveRemovalRecord(line);
    } catch (const AppError& e) {
      why = {.code = e.number, .what = e.description, .path = recorded, .err = e.sysErr};
      outcome = Outcome::Trouble;
    }
  }
  return ended(outcome, why, v.host, recorded);
}

FtpVersionRemover::Outcome FtpVersionRemover::Proves(const std::string& line, const std::string& folder,
                                                     const VersionWrote& w, std::string& holds) {
  holds.clear();
  const size_t slash = folder.rfind('/');
  platform::Failure why;
  Outcome outcome = Outcome::Trouble;
  if (slash == std::string::npos || slash + 1 == folder.size()) {
    why = {.code = 0, .what = "not an absolute folder", .path = folder};
    outcome = Outcome::Refused;
  } else {
    const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
    const std::string name = folder.substr(slash + 1);
    try {
      why = openParent(line, folder, parent);
      if (!why.failed()) {
        std::optional<clsFtpFile> entry;
        if (const clsFtpFiles* files = m_listing)
          for (const clsFtpFile& f : *files)
            if (f.Filename == name) entry = f;
        const bool link = entry && ((!entry->Permissions.empty() && entry->Permissions[0] == 'l') ||
                                    !entry->FilePath.empty());
        std::vector<std::string> foreign;
        Places files, folders;
        if (!entry || link || !entry->IsDirectory) {
          why = {.code = 0, .what = !entry ? "it is gone" : link ? "it is a link" : "it is no folder", .path = folder};
          outcome = Outcome::Refused;
        } else if (why = survey(folder, w, foreign, files, folders); why.failed()) {
          outcome = m_refused && live() ? Outcome::Refused : Outcome::Trouble;
        } else if (WrittenAtAnotherTime()) {
          why = {.code = 0,
                 .what = "its files of the version's names and lengths were written there at another time",
                 .path = folder};
          outcome = Outcome::Refused;
        } else if (!foreign.empty()) {
          holds = Named(foreign);
          why = {.code = 0, .what = "it holds what the version did not write: " + holds, .path = folder};
          outcome = Outcome::Refused;
        } else {
          outcome = Outcome::Removed;
        }
      }
    } catch (const AppError& e) {
      why = {.code = e.number, .what = e.description, .path = folder, .err = e.sysErr};
      outcome = Outcome::Trouble;
    }
  }
  endSession();
  m_why = outcome == Outcome::Removed ? platform::Failure {} : leftFailure(why, folder);
  return outcome;
}

FtpVersionRemover::Outcome FtpVersionRemover::Remove(const std::vector<std::string>& lines, size_t index) {
  const std::string& line = lines[index];
  const modGeneral::VersionLine v = lineOf(line);
  const std::string folder = CollapseSlashes(v.folder);
  Written w;
  platform::Failure why = refusal(lines, index, folder);
  if (!why.failed()) why = written(line, folder, w);
  if (!why.failed()) {
    const size_t slash = folder.rfind('/');
    if (NamedByHeld(Journal::Pending(placeOf(line, slash == 0 ? "/" : folder.substr(0, slash))),
                    folder.substr(slash + 1)))
      why = {.code = 0, .what = "a run that still goes holds it (its record names it)", .path = folder};
  }
  if (why.failed()) return ended(Outcome::Refused, why, v.host, folder);
  Outcome outcome = Outcome::Trouble;
  try {
    const size_t slash = folder.rfind('/');
    const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
    const std::string name = folder.substr(slash + 1);
    // The parent's listing decides: a folder it does not name is gone
    // already; one it shows as a link is never entered.
    why = openParent(line, folder, parent);
    if (!why.failed()) {
      // A removal this program folder began and did not end is taken up
      // under the name it recorded, also when a folder has the version's
      // name again (a delivery of the same minute put its own version
      // there); a removal name without a record is not this folder's to
      // touch.
      // A record of this program folder's journal first; one an earlier
      // build kept beside the line's list is still taken up.
      m_journal = recordOf(line, parent);
      const std::string recorded =
          m_journal ? platform::JoinPath(parent, m_journal->Record().aside) : modGeneral::ReadRemovalRecord(line);
      const size_t cut = recorded.rfind('/');
      const std::string recordedName = cut != std::string::npos && recorded.substr(0, cut == 0 ? 1 : cut) == parent
                                           ? recorded.substr(cut + 1)
                                           : std::string();
      std::optional<clsFtpFile> entry, aside;
      if (const clsFtpFiles* files = m_listing)
        for (const clsFtpFile& f : *files) {
          if (f.Filename == name) entry = f;
          if (!recordedName.empty() && f.Filename == recordedName && IsRemovalName(recordedName)) aside = f;
        }
      // A record whose folder aside is gone is done with: the version's
      // name, if it stands, is removed afresh under a record of its own.
      if (m_journal && !aside) {
        m_journal->End();
        m_journal.reset();
      }
      auto isLink = [](const clsFtpFile& f) {
        return (!f.Permissions.empty() && f.Permissions[0] == 'l') || !f.FilePath.empty();
      };
      const std::string standing = aside ? recorded : folder;
      if (!entry && !aside) {
        outcome = Outcome::Removed;
      } else if (isLink(aside ? *aside : *entry)) {
        why = {.code = 0, .what = "the version folder is a link", .path = standing};
        outcome = Outcome::Refused;
      } else if (!(aside ? *aside : *entry).IsDirectory) {
        why = {.code = 0, .what = "the version folder is not a folder", .path = standing};
        outcome = Outcome::Refused;
      } else {
        outcome = removeVersion(line, folder, parent, aside ? recorded : std::string(), w, why);
      }
    }
  } catch (const AppError& e) {
    why = {.code = e.number, .what = e.description, .path = folder, .err = e.sysErr};
    outcome = Outcome::Trouble;
  }
  holdRecord(outcome, line);
  return ended(outcome, why, v.host, folder);
}

JournalPlace FtpVersionRemover::placeOf(const std::string& line, const std::string& parent) const {
  const modGeneral::VersionLine v = lineOf(line);
  JournalPlace place;
  place.kind = JournalPlace::Kind::Ftp;
  place.folder = parent;
  place.host = v.host;
  place.port = portOf(v.port);
  place.user = v.user;
  return place;
}

// The journal's record of a removal of `line` a cut left, taken up; null
// where there is none (or it cannot be taken up: then the removal begins
// afresh under another removal name, and the record stays named).
std::unique_ptr<Journal> FtpVersionRemover::recordOf(const std::string& line, const std::string& parent) {
  for (const Journal::Found& found : Journal::Pending(placeOf(line, parent))) {
    if (!found.unread.empty() || found.held || found.record.step != JournalStep::Remove ||
        found.record.set != m_set || found.record.own != line)
      continue;
    platform::Failure why;
    if (std::unique_ptr<Journal> journal = Journal::TakeUp(found, why)) return journal;
    modGeneral::LogEvent("Could not take up the record " + found.path + ": " + why.what);
  }
  return nullptr;
}

// A version removed keeps its record until the set no longer lists its
// line; one that stays keeps it for the next pass.
void FtpVersionRemover::holdRecord(Outcome outcome, const std::string& line) {
  if (!m_journal) return;
  if (outcome == Outcome::Removed) m_records.emplace_back(line, std::move(m_journal));
  else m_journal->Leave();
  m_journal.reset();
}

bool FtpVersionRemover::UsesPlace(const JournalPlace& place) const {
  if (place.kind != JournalPlace::Kind::Ftp) return false;
  for (const auto& d : m_destinations)
    if (d.host == place.host && d.port == portOf(place.port) && d.user == place.user &&
        d.folder == CollapseSlashes(place.folder))
      return true;
  return false;
}

void FtpVersionRemover::EndRecord(const std::string& line) {
  for (auto& [l, journal] : m_records)
    if (l == line && journal) {
      journal->End();
      journal.reset();
    }
}

void FtpVersionRemover::LeaveRecords() {
  for (auto& [l, journal] : m_records)
    if (journal) journal->Leave();
  m_records.clear();
}

// The step a cut left is told by the set's lines as saved: a line still
// listed keeps its version, which takes its name back where it stands
// whole aside and its name is free (a version torn by a removal that had
// begun deleting stays aside, its record kept, for the rotation to take
// up); a line gone leaves only what the proof may delete.
RemovalSettled FtpVersionRemover::Settle(const Journal& journal, const std::vector<std::string>& lines) {
  const JournalRecord& r = journal.Record();
  const std::string& parent = r.place.folder;
  const std::string version = platform::JoinPath(parent, r.version);
  const std::string aside = platform::JoinPath(parent, r.aside);
  const bool listed = std::find(lines.begin(), lines.end(), r.own) != lines.end();
  RemovalSettled out;
  platform::Failure why;
  auto keep = [&](const std::string& what) {
    out.kept = listed ? "The version " + version + " whose removal was cut short cannot get its name back from " +
                            aside + " (" + what + ")"
                      : "The removed version " + version + ", set aside as " + aside + ", is kept (" + what + ")";
  };
  try {
    why = openParent(r.own, version, parent);
    std::optional<clsFtpFile> atAside;
    bool versionStands = false;
    if (!why.failed())
      if (const clsFtpFiles* files = m_listing)
        for (const clsFtpFile& f : *files) {
          if (f.Filename == r.aside) atAside = f;
          if (f.Filename == r.version) versionStands = true;
        }
    const bool link = atAside && ((!atAside->Permissions.empty() && atAside->Permissions[0] == 'l') ||
                                  !atAside->FilePath.empty());
    if (why.failed()) {
      keep(why.what.empty() ? "the server did not answer as it should" : why.what);
    } else if (!atAside) {
      out.done = true;
    } else if (link || !atAside->IsDirectory) {
      keep(link ? "it is a link" : "it is no folder");
    } else if (!listed) {
      if (removeVersion(r.own, version, parent, aside, r.ownWrote, why) == Outcome::Removed) {
        out.done = true;
        out.said = "Removed what was left of a removed version: " + r.place.host + " " + aside;
      } else {
        keep(why.what.empty() ? "the server did not answer as it should" : why.what);
      }
    } else if (versionStands) {
      keep(version + " stands");
    } else {
      std::vector<std::string> foreign;
      Places files, folders;
      std::vector<OtherLength> lengths;
      why = survey(aside, r.ownWrote, foreign, files, folders, &lengths);
      std::sort(files.begin(), files.end());
      files.erase(std::unique(files.begin(), files.end()), files.end());
      if (why.failed()) {
        keep(why.what.empty() ? "the server did not answer as it should" : why.what);
      } else if (!foreign.empty() || !lengths.empty()) {
        keep(NotOnlyTheVersion(foreign.empty() ? std::string() : Named(foreign), lengths));
      } else if (files.size() != r.ownWrote.files.Paths().size()) {
        keep("part of it was removed; the rotation ends its removal");
      } else if (why = run("RNFR " + aside, ftp::FtpCall::Rename(aside, version)); why.failed()) {
        keep(why.what);
      } else {
        out.done = true;
        out.said = "Gave the version whose removal was cut short its name back: " + r.place.host + " " + version;
      }
    }
  } catch (const AppError& e) {
    keep(e.description);
  }
  endSession();
  return out;
}

}  // namespace storage

namespace storage {

FtpServerRemover::FtpServerRemover(const BackupItem& item, std::chrono::milliseconds answerLimit)
    : m_remover(item, answerLimit), m_set(item.ItemName) {}

Removal FtpServerRemover::Remove(const std::vector<std::string>& lines, std::size_t index) {
  const modGeneral::VersionLine line = lineOf(lines[index]);
  Removal r;
  r.version = VersionName(line);
  if (m_stopped) {
    r.said = "not tried: the server did not answer as it should";
    r.failure = {.code = 0, .what = r.said, .path = CollapseSlashes(line.folder)};
    return r;
  }
  switch (m_remover.Remove(lines, index)) {
    case FtpVersionRemover::Outcome::Removed:
      if (!line.host.empty()) modGeneral::LogEvent("Version removed: " + r.version);
      m_removed.push_back(lines[index]);
      platform::Checkpoint("rotate-removed");
      break;
    case FtpVersionRemover::Outcome::Refused:
      r.failure = m_remover.Why();
      r.said = r.failure.what;
      break;
    case FtpVersionRemover::Outcome::Trouble:
      m_stopped = true;
      r.failure = m_remover.Why();
      r.said = r.failure.what.rfind("the server did not answer", 0) == 0
                   ? r.failure.what
                   : "the server did not answer as it should: " + r.failure.what;
      break;
  }
  return r;
}

// A server's version as the status names it: the server and the folder.
std::string FtpServerRemover::VersionName(const modGeneral::VersionLine& line) const {
  return line.host + " " + CollapseSlashes(line.folder);
}

}  // namespace storage

namespace storage {

void FtpServerRemover::Commit() {
  for (const std::string& line : m_removed) {
    m_remover.EndRecord(line);
    modGeneral::RemoveRemovalRecord(line);
  }
  m_remover.LeaveRecords();
  m_removed.clear();
}

// Only what a record of this set names at a server destination of the
// set, and only as the set's lines allow; a removal name no record names
// is left as it is.
void FtpServerRemover::SettleLeftOvers(const std::vector<std::string>& lines) {
  RemovalFace face(lines, [&](const Journal& journal) { return m_remover.Settle(journal, lines); });
  for (const Journal::Found& found : Journal::All()) {
    const JournalRecord& r = found.record;
    if (!found.unread.empty() || found.held || r.place.kind != JournalPlace::Kind::Ftp || r.set != m_set ||
        r.step != JournalStep::Remove)
      continue;
    Removal kept;
    kept.version = r.place.host + " " + platform::JoinPath(r.place.folder, r.version);
    kept.failure = {.code = 0, .what = {}, .path = platform::JoinPath(r.place.folder, r.aside)};
    // A server, account or folder the set no longer uses (or never did) is
    // not logged in to: the record stays, named.
    if (!m_remover.UsesPlace(r.place)) {
      kept.said = kept.failure.what = "its record names " + r.place.host + ":" + r.place.port + " " + r.place.folder +
                                      " (" + r.place.user + "), which no FTP destination of the set uses now";
      modGeneral::LogEvent(kept.said + "; its record is kept: " + found.path);
      m_kept.push_back(std::move(kept));
      continue;
    }
    platform::Failure why;
    std::unique_ptr<Journal> journal = Journal::TakeUp(found, why);
    if (!journal) {
      modGeneral::LogEvent("Could not take up the record " + found.path + ": " + why.what);
      continue;
    }
    std::string settled;
    if (SettleRecord(*journal, face, settled)) {
      journal->End();
      continue;
    }
    modGeneral::LogEvent(settled + "; its record is kept: " + journal->Path());
    kept.failure.what = kept.said = settled;
    m_kept.push_back(std::move(kept));
    journal->Leave();
  }
}

// The versions are gone: nothing gets its name back. Their records stay
// with their lines, and the next pass finds them gone and drops both.
std::vector<std::pair<std::string, std::string>> FtpServerRemover::GiveBack() {
  m_remover.LeaveRecords();
  m_removed.clear();
  return {};
}

}  // namespace storage

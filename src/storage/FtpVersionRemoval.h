#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "storage/FolderRemoval.h"
#include "storage/Journal.h"
#include "storage/Storage.h"
#include "storage/VersionProof.h"
#include "ftp/clsFtpFiles.h"
#include "platform/Failure.h"

struct BackupItem;
namespace ftp {
class FtpCall;
class FtpSession;
}  // namespace ftp

// Removing the files of FTP version lines from their servers, for the
// version rotation.
//
// A line's version folder (field 5, "/" runs collapsed) is removed only when
// it is exactly one name below the FTPFolder of an FTP destination of the
// set on the same host and port, and no line that stays names it. The walk
// logs in with the line's user and unscrambled password (no user: an
// anonymous log-in) and lists the parent: a version folder it does not name
// (nor the name a removal this program folder began recorded) is gone
// already; one that is a link (or not a folder) is refused. Otherwise it
// records the removal in the program folder's journal (Journal.h, step
// "remove": the version's name, its removal name, its line and what it
// wrote), renames the
// version folder aside in its parent (".quillon-removed-" and six letters or
// digits; where the server refuses, it works in place) and removes only what
// it can prove the version wrote (storage/VersionProof.h): a folder is
// entered only when its parent's listing shows it as one the version made,
// a file deleted only when its listing shows it at the length the version
// stored it at, a folder removed only when its listing shows it empty, the
// version folder last. Where the server offers MLSD (FEAT), each folder
// is read by MLSD as well as by LIST, and an entry either shows as a link,
// or MLSD shows as anything but a plain file or folder, is never entered
// or deleted. A link neither shows (no link marks in LIST, and no MLSD or
// one whose facts tell what a link leads to) is taken for what it leads to
// (a copy of the version's files there would be deleted through it). When the listings show anything else, nothing is
// deleted, the folder gets its name back and the line stays. A removal that
// does not end keeps its line and its record and is taken up at the next
// rotation under its removal name (also when a folder has the version's
// name again: a delivery of the same time stamp put its own there); it counts as done only when the parent's listing
// shows neither name. A removal name no record of this program folder names is left as it is.
namespace storage {

// How long one command of a removal may go without an answer, unless the
// rotation is handed another.
inline constexpr std::chrono::milliseconds kRemovalAnswerLimit {15000};

class FtpVersionRemover {
 public:
  enum class Outcome {
    Removed,  // the files are gone (or were already)
    Refused,  // the line breaks the rule above: it stays, nothing deleted
    Trouble,  // the server did not answer as it should: stop the FTP part
  };

  // `lent`, when given, is a session the caller holds (a delivery's, on the
  // destination's server and account), borrowed by every call for a line
  // of that server, port and user, so that a server that allows one
  // connection at a time is never asked for a second: used as it stands
  // where it is logged in, and handed back in the folder it was lent in,
  // that folder listed last (the holder's listing of it stays true); where
  // it is closed, logged in to for the call and quit after it. A line of
  // another account goes on a session of its own, as without `lent`.
  explicit FtpVersionRemover(const BackupItem& item, std::chrono::milliseconds answerLimit = kRemovalAnswerLimit,
                             ftp::FtpSession* lent = nullptr);
  ~FtpVersionRemover();
  FtpVersionRemover(const FtpVersionRemover&) = delete;
  FtpVersionRemover& operator=(const FtpVersionRemover&) = delete;

  // `lines` are the lines that stay apart from lines[index]. Refusals and
  // trouble are logged as "Version not removed: <host> <folder>: <reason>".
  // A version removed keeps the record of its removal (if one was written)
  // until its caller drops it once the set no longer lists its line: till
  // then the picker offers no version the record names.
  Outcome Remove(const std::vector<std::string>& lines, std::size_t index);
  // Why the last Remove or RemoveAsideAt left the version: the failure of
  // the step that left it (the proof's refusal, about the version folder;
  // the server's refusal, with its number and the path it was asked about;
  // an answer left out), or none after a removal.
  const platform::Failure& Why() const { return m_why; }
  // The version of `line` that a delivery of the same time stamp renamed
  // aside, to `aside` (absolute, beside the version's folder, a removal
  // name), before its own folder took the name: removed there by the same
  // proof, `w` what the version wrote.
  Outcome RemoveAsideAt(const std::string& line, const std::string& aside, const VersionWrote& w);
  // Whether the version folder `folder` (absolute, on the line's server)
  // holds just what the version of `line` wrote, `w`, by the same listings
  // and proof a removal goes by: Removed when it does (nothing is removed),
  // Refused with Why() naming what else it holds, Trouble where the server
  // did not answer as it should.
  // `holds` is set to what else it holds.
  Outcome Proves(const std::string& line, const std::string& folder, const VersionWrote& w, std::string& holds);
  // Whether the last survey found not one file of the version written when
  // the version's list says, and some written at another time: the folder
  // is no version of the line at all (another run's of the same name).
  bool WrittenAtAnotherTime() const { return m_otherTime > 0 && m_sameTime == 0; }
  // A removal's record (step "remove") a cut left, settled by the set's
  // lines as saved (`lines`): a line still listed gets its version's name
  // back where the name is free and the folder aside holds the whole
  // version; a line gone leaves the folder aside to go by its proof. The
  // record neither ended nor let go.
  RemovalSettled Settle(const Journal& journal, const std::vector<std::string>& lines);
  // Whether `place` is the folder of one of the set's FTP destinations now
  // (host, port, account and folder): only there is a record acted on.
  bool UsesPlace(const JournalPlace& place) const;
  // The records of the versions removed, held until the set no longer
  // lists their lines: ended (EndRecord) or let go for the next pass
  // (LeaveRecords).
  void EndRecord(const std::string& line);
  void LeaveRecords();

 private:
  struct Destination {
    std::string host, port, folder, user;
    bool passive = true;
  };
  using Written = VersionWrote;
  // Each step answers the failure that stopped it (a server's refusal with
  // its number and the path it was asked about, an answer left out, or what
  // the proof found), or none; the removal keeps that failure for Why().
  platform::Failure refusal(const std::vector<std::string>& lines, std::size_t index,
                            const std::string& folder) const;
  platform::Failure written(const std::string& line, const std::string& folder, Written& out) const;
  bool passiveFor(const std::string& line, const std::string& folder) const;
  platform::Failure run(const std::string& command, const ftp::FtpCall& call);
  platform::Failure list(const std::string& path);
  platform::Failure enterAndList(const std::string& path);
  bool live() const;
  static platform::Failure leftFailure(platform::Failure why, const std::string& folder);
  platform::Failure openParent(const std::string& line, const std::string& folder, const std::string& parent);
  platform::Failure logIn();
  bool lendable(const modGeneral::VersionLine& line) const;
  void endSession();
  // Places of files or folders in what the version wrote (PackedPaths).
  using Places = std::vector<std::uint32_t>;
  platform::Failure survey(const std::string& work, const Written& w, std::vector<std::string>& foreign, Places& files,
                           Places& folders, std::vector<OtherLength>* lengths = nullptr);
  platform::Failure listedEmpty(const std::string& path);
  Outcome removeVersion(const std::string& line, const std::string& folder, const std::string& parent,
                        const std::string& takeUp, const Written& w, platform::Failure& why);
  Outcome ended(Outcome outcome, const platform::Failure& why, const std::string& host, const std::string& folder);
  static std::string Named(const std::vector<std::string>& names);
  JournalPlace placeOf(const std::string& line, const std::string& parent) const;
  std::unique_ptr<Journal> recordOf(const std::string& line, const std::string& parent);
  void holdRecord(Outcome outcome, const std::string& line);

  std::vector<Destination> m_destinations;
  std::string m_set;                   // the set whose removals these are
  std::unique_ptr<Journal> m_journal;  // the record of the removal under way
  std::vector<std::pair<std::string, std::unique_ptr<Journal>>> m_records;  // a removed version's line, its record
  std::chrono::milliseconds m_answerLimit;
  std::unique_ptr<ftp::FtpSession> m_owned;  // a session of the remover's own
  ftp::FtpSession* const m_lent;             // the caller's, or null
  ftp::FtpSession* m_session = nullptr;      // the session of the line being removed: one of the two
  // How the lent session is handed back: quit (it was closed when lent), or
  // in this folder, listed.
  bool m_quitLent = false;
  std::string m_lentIn;
  // How the last method ended, and whether the server (or the client)
  // answered it with a failure rather than leaving it unanswered.
  platform::Failure m_last;
  bool m_refused = false;
  platform::Failure m_why;                 // Why()
  const clsFtpFiles* m_listing = nullptr;  // the entries of the last list() that succeeded
  bool m_facts = false;                    // the server offers MLSD: list() uses it
  // Whether the server answers MDTM: by FEAT, or (where it refused FEAT)
  // by the first MDTM asked.
  enum class Mdtm { Unknown, Yes, No };
  Mdtm m_mdtm = Mdtm::No;
  clsFtpFiles m_merged;                    // MLSD's entries with LIST's link marks
  // Of the last survey's files at the version's lengths whose list and
  // listing both tell when they were written: written then, or not.
  std::size_t m_sameTime = 0;
  std::size_t m_otherTime = 0;
};

// A name a version folder takes before its removal: beside it,
// recognisable as the program's, never a version's name.
std::string FtpRemovalName();
bool IsFtpRemovalName(const std::string& name);

// The entries of an MLSD listing (`facts`), each marked a link where the
// LIST listing of the same folder (`listed`) shows it as one, "?" (neither
// file nor folder) where the two disagree whether it is a folder; a name
// only LIST shows is added as "?".
clsFtpFiles FactsAndListing(const clsFtpFiles& facts, const clsFtpFiles& listed);

// "/" runs collapsed, no trailing "/" (but "/" itself).
std::string CollapseSlashes(const std::string& path);

// Whether `line` records a version on the server of the FTP destination
// `d`: a server's line of the same host and the same port number (a port
// that names no number matches only another that names none).
bool OnServerOf(const modGeneral::VersionLine& line, const DestinationInfo& d);

}  // namespace storage

namespace storage {

// The rotation's removals on the servers of the set's FTP destinations, by
// the rule above. A removal the server did not answer as it should stops
// the servers' part of the pass; each version removed is logged as
// "Version removed: <host> <folder>".
class FtpServerRemover final : public VersionRemover {
 public:
  FtpServerRemover(const BackupItem& item, std::chrono::milliseconds answerLimit);

  Removal Remove(const std::vector<std::string>& lines, std::size_t index) override;
  std::string VersionName(const modGeneral::VersionLine& line) const override;
  bool Stopped() const override { return m_stopped; }
  // Only for a version beyond the kept count that was not tried: one tried
  // keeps its own reason.
  std::string LeftBeyond() const override { return "not tried: the server's removal stopped before it"; }
  // The records of the versions removed go once the set no longer lists
  // their lines.
  bool RecordsWait() const override { return !m_removed.empty(); }
  void Commit() override;
  std::vector<std::pair<std::string, std::string>> GiveBack() override;
  void SettleLeftOvers(const std::vector<std::string>& lines) override;
  std::vector<Removal> TakeKept() override { return std::exchange(m_kept, {}); }

 private:
  FtpVersionRemover m_remover;
  std::string m_set;
  std::vector<Removal> m_kept;
  bool m_stopped = false;
  std::vector<std::string> m_removed;  // lines of the versions removed
};

}  // namespace storage

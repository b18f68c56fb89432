#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/BackupItem.h"
#include "foundation/VersionLines.h"
#include "platform/Failure.h"
#include "storage/VersionReader.h"
#include "storage/VersionWriter.h"

// Where a set keeps what it delivers: a folder, an FTP server, an e-mail
// address. Each kind is one Storage: how a run's outcome names it, where
// its versions lie, what a version holds, its removal by its one proof
// (a folder's: storage/FolderRemoval.h, a server's:
// storage/FtpVersionRemoval.h, both told by storage/VersionProof.h), its
// reader (storage/VersionReader.h) and its writer (storage/VersionWriter.h).
// `MakeStorage` (by a destination's kind) and `StorageOf` (by a version
// line) tell the kinds apart here; the rotation and the restore hold a
// Storage and never ask which kind it is. The backup asks the kind where
// `engine::MakeDestination` picks the delivery class and for the kind's
// words in its status (ResultWord, Described); the folder delivery takes
// its writer from here, the FTP delivery makes its FtpVersionWriter itself.
namespace storage {

// How the removal of one version ended: nothing failed (its files are gone,
// or were already), or why it stays.
struct Removal {
  // The version as the set's status names it: its folder, or its server and
  // folder.
  std::string version;
  // What failed, with the number, path and errno where there are any.
  platform::Failure failure;
  // The words the set's status gives the version when it stays.
  std::string said;
  bool Gone() const { return !failure.failed(); }
};

// The removals of one rotation pass at the destinations of one kind, each
// by that kind's proof.
class VersionRemover {
 public:
  VersionRemover() = default;
  virtual ~VersionRemover() = default;
  VersionRemover(const VersionRemover&) = delete;
  VersionRemover& operator=(const VersionRemover&) = delete;

  // Before the pass: settles what an earlier pass of the set left under
  // way, by the set's version lines as saved (`lines`); each version it
  // leaves waiting is answered by TakeKept.
  virtual void SettleLeftOvers(const std::vector<std::string>& /*lines*/) {}
  // Removes the version of lines[index] when its proof holds; `lines` are
  // the lines that stay apart from that one. Each refusal is logged.
  virtual Removal Remove(const std::vector<std::string>& lines, std::size_t index) = 0;
  // The version of a line of this kind as the set's status names it.
  virtual std::string VersionName(const modGeneral::VersionLine& line) const = 0;
  // Whether the place stopped answering as it should: nothing more of this
  // kind is tried in the pass, and what is asked answers "not tried".
  virtual bool Stopped() const { return false; }
  // What the status says of each version of this kind that a pass removing
  // the oldest versions (rotation mode 1) left beyond the kept count; ""
  // where each is said as it stays.
  virtual std::string LeftBeyond() const { return {}; }

  // A removal that ends only once the set no longer lists its line (the
  // folder renamed aside by Remove): whether any waits, Commit deleting
  // them once the set is saved without their lines, GiveBack giving them
  // their names back when it could not be, answering the line and the
  // version of each that has its name again.
  virtual bool Pending() const { return false; }
  // Versions gone whose removal records (the journal's, step "remove")
  // wait for the set saved without their lines: Commit drops them; where
  // the set cannot be saved they stay, and the next pass finds the versions
  // gone.
  virtual bool RecordsWait() const { return false; }
  virtual void Commit() {}
  virtual std::vector<std::pair<std::string, std::string>> GiveBack() { return {}; }
  // The versions whose removal could not end since last asked (settled
  // before the pass, or by Commit), each with what the status says of it;
  // the next pass takes each up again.
  virtual std::vector<Removal> TakeKept() { return {}; }
};

// A version as the restore's picker shows it and the restore reaches it.
struct VersionPlace {
  std::string typeText;  // "LAN/Local Folder" or "FTP"
  std::string details;   // its folder, or host[:port]/folder
  // Why the line names no place the restore could reach ("bad port"); ""
  // when it names one.
  std::string refused;
  // The server and its log-in (the password unscrambled); none for a folder.
  std::string host, user, password;
  int port = 21;
};

class Storage {
 public:
  Storage() = default;
  virtual ~Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // The kind as a run's result names it ("LAN", "FTP"; a mail that went
  // is "Email", one that failed "EMAIL").
  virtual std::string ResultWord(bool delivered) const = 0;
  // The destination as an outcome names it after "Destination N".
  virtual std::string Described(const DestinationInfo& d) const = 0;

  // Versions: whether a delivery here is a version the set lists, and the
  // local folder the versions lie in (none for a server or a mail box),
  // which a backup never packs and a rotation clears of its leftovers.
  virtual bool KeepsVersions() const = 0;
  virtual std::optional<std::string> LocalFolder(const DestinationInfo& d) const;
  // The destination a version line of this kind lies in, as the rotation
  // counts the versions each keeps: the folder above its version folder, or
  // the server and the remote folder above it; "" for a kind that keeps
  // none.
  virtual std::string VersionHome(const modGeneral::VersionLine& line) const;
  // A line that names nowhere its files could be removed from (a server
  // line without a host): it leaves the set whenever the rotation runs.
  virtual bool NamesNowhere(const modGeneral::VersionLine& line) const;

  // The removals of one rotation pass of the set `item` at this kind's
  // destinations; null for a kind that keeps no versions. `answerLimit`:
  // how long one command to a server may go without an answer.
  virtual std::unique_ptr<VersionRemover> Remover(const BackupItem& item, std::chrono::milliseconds answerLimit) const;

  // Where the version of a line of this kind lies, for the restore.
  virtual VersionPlace Place(const modGeneral::VersionLine& line) const = 0;
  // The restore's reader of the version of a line of this kind, reaching
  // it by `rules` and reporting to `run` (borrowed); null for a kind that
  // keeps no versions.
  virtual std::unique_ptr<VersionReader> Reader(const modGeneral::VersionLine& line, const ReachRules& rules,
                                                ReadingRun& run) const;
  // The backup's writer of one version at the destination `d`, the version
  // folder `version` ("" the destination's folder itself), reporting to
  // `run` (borrowed); null for a kind that keeps no versions and for a
  // folder that names nowhere to write.
  virtual std::unique_ptr<VersionWriter> Writer(const DestinationInfo& d, const std::string& version,
                                                WritingRun& run) const;
};

// The face of a destination kind (a DestinationType); null for a slot of
// no known kind.
std::unique_ptr<Storage> MakeStorage(int kind);

// The face of the kind a version line was stored at; null for a line of no
// kind that keeps versions.
std::unique_ptr<Storage> StorageOf(const modGeneral::VersionLine& line);

// The kind of the destination a version line was stored at: destUnused for
// a line of none that keeps versions.
DestinationType KindOfLine(const modGeneral::VersionLine& line);

// Whether the version of a line is read from its server in passive mode: as
// the set (its text) keeps the switch for the destination of that server,
// port and user (ftp::StoredPassiveMode); passive where the set names no
// such destination, or the line no server.
bool PassiveFor(const std::string& setText, const modGeneral::VersionLine& line);
bool PassiveFor(const std::string& setText, const std::string& host, int port, const std::string& user);

// The local folders the set's destinations keep their versions in,
// normalised, in the destinations' order.
std::vector<std::string> LocalFolders(const BackupItem& item);

// The removers of one rotation pass of `item`, one for each kind that keeps
// versions.
class Removers {
 public:
  Removers(const BackupItem& item, std::chrono::milliseconds answerLimit);
  // The remover of the line's kind, or of the destination's; null for one
  // that keeps no versions.
  VersionRemover* Of(const modGeneral::VersionLine& line) const;
  VersionRemover* Of(const DestinationInfo& d) const;
  const std::vector<std::unique_ptr<VersionRemover>>& All() const { return m_all; }

 private:
  VersionRemover* ofKind(int kind) const;
  std::vector<std::unique_ptr<VersionRemover>> m_all;
  std::vector<int> m_kinds;  // the kind of each of m_all
};

// A port as a line or a set stores it: 1 to 65535, digits only (leading
// zeros allowed); 0 for anything else.
int ParsePort(const std::string& text);

// A path in one spelling without a trailing "/" ("/" stays "/"); nullopt for
// a relative path or one with a ".." part.
std::optional<std::string> PlainFolder(const std::string& path);

}  // namespace storage

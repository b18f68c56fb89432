#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/BackupItem.h"
#include "foundation/VersionLines.h"

// The one face of each kind of destination (a folder, an FTP server, an
// e-mail address): how a backup delivers there, whether it keeps versions,
// how the rotation removes one by proof and how the restore fetches one.
// `MakeStorage` is the one place that knows the kinds apart; the backup,
// the restore and the rotation ask the face and never the kind.
namespace engine {

class DeliveryRun;
class Destination;

// The restore's two ways to its stored files: read where they lie, or
// downloaded from a server first (whose copies keep no mode and time of
// their own: the version's list gives them). The kind picks the way.
class VersionFetch {
 public:
  virtual ~VersionFetch() = default;
  virtual void FromFolder() = 0;
  virtual void FromServer() = 0;
};

// A rotation pass as each kind's removal by proof takes part in it: the
// folder's rule (engine/VersionRotation.cpp, with engine/VersionProof.h)
// or the server's (engine/FtpVersionRemoval.h). The face of a kind picks
// its own.
class RemovalPass {
 public:
  virtual ~RemovalPass() = default;
  // One version per run (rotation mode 1): the oldest versions of the
  // destination in use.
  virtual void OldestInFolders() = 0;
  virtual void OldestOnServers() = 0;
  // Versions kept per destination (rotation mode 2): the version of one
  // line, lines[index] of the pass.
  virtual void FolderVersion(std::size_t index) = 0;
  virtual void ServerVersion(std::size_t index) = 0;
  // A version the pass meant to remove stays, and why (a kind's proof
  // refused it, its server was in trouble): the set's status names it after
  // the rotation, whatever the logging switch. `version` is its folder, or
  // its server and folder.
  virtual void Left(const std::string& /*version*/, const std::string& /*why*/) {}
};

class Storage {
 public:
  Storage() = default;
  virtual ~Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  virtual DestinationType Kind() const = 0;

  // Delivering: the destination in slot `number` of the run's set.
  virtual std::unique_ptr<Destination> Deliverer(DeliveryRun& run, int number) const = 0;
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

  // Removing by proof with the rule of this kind: the oldest versions
  // (rotation mode 1), or the version of lines[index] (mode 2); a kind that
  // keeps no versions removes nothing.
  virtual void RemoveOldest(RemovalPass& pass) const = 0;
  virtual void RemoveVersion(RemovalPass& pass, std::size_t index) const = 0;

  // Fetching for the restore: the way to the version's stored files; false
  // for a kind that keeps no versions, whose fetch has nothing to read.
  virtual bool Fetch(VersionFetch& restore) const = 0;
  // The stored files lie on a server: they are downloaded into the working
  // folder one at a time, and only a folder's are copied side by side or
  // give the empty folders they hold.
  virtual bool Remote() const = 0;
};

// The face of a destination kind (a DestinationType); null for a slot of
// no known kind.
std::unique_ptr<Storage> MakeStorage(int kind);

// The local folders the set's destinations keep their versions in,
// normalised, in the destinations' order.
std::vector<std::string> LocalFolders(const BackupItem& item);

// The kind of the destination a version line was stored at: destUnused for
// a line of none that keeps versions.
DestinationType KindOfLine(const modGeneral::VersionLine& line);

}  // namespace engine

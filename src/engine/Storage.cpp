#include "engine/Storage.h"

#include "engine/FolderDestination.h"
#include "engine/FtpDestination.h"
#include "engine/MailDestination.h"

namespace engine {
namespace {

// A local or network folder: versions are folders below it, removed by the
// folder's proof and read in place.
class FolderStorage final : public Storage {
 public:
  DestinationType Kind() const override { return destFolder; }
  std::unique_ptr<Destination> Deliverer(DeliveryRun& run, int number) const override {
    return std::make_unique<FolderDestination>(run, number);
  }
  std::string ResultWord(bool /*delivered*/) const override { return "LAN"; }
  std::string Described(const DestinationInfo& d) const override { return " (Folder " + d.LocalFolder + ")"; }
  bool KeepsVersions() const override { return true; }
  std::optional<std::string> LocalFolder(const DestinationInfo& d) const override { return PlainFolder(d.LocalFolder); }
  void RemoveOldest(OldestRemoval& pass) const override { pass.InFolders(); }
  bool Fetch(VersionFetch& restore) const override {
    restore.FromFolder();
    return true;
  }
  bool Remote() const override { return false; }
};

// An FTP server: versions are folders below the destination's remote
// folder, removed by the server's proof and downloaded to be read.
class FtpStorage final : public Storage {
 public:
  DestinationType Kind() const override { return destFtp; }
  std::unique_ptr<Destination> Deliverer(DeliveryRun& run, int number) const override {
    return std::make_unique<FtpDestination>(run, number);
  }
  std::string ResultWord(bool /*delivered*/) const override { return "FTP"; }
  std::string Described(const DestinationInfo& d) const override { return " (FTP " + d.FTPHost + ")"; }
  bool KeepsVersions() const override { return true; }
  void RemoveOldest(OldestRemoval& pass) const override { pass.OnServers(); }
  bool Fetch(VersionFetch& restore) const override {
    restore.FromServer();
    return true;
  }
  bool Remote() const override { return true; }
};

// An e-mail address: a mail once sent is no version the set lists, so there
// is nothing to list, remove or fetch.
class MailStorage final : public Storage {
 public:
  DestinationType Kind() const override { return destEmail; }
  std::unique_ptr<Destination> Deliverer(DeliveryRun& run, int number) const override {
    return std::make_unique<MailDestination>(run, number);
  }
  std::string ResultWord(bool delivered) const override { return delivered ? "Email" : "EMAIL"; }
  std::string Described(const DestinationInfo& /*d*/) const override { return " (E-mail)"; }
  bool KeepsVersions() const override { return false; }
  void RemoveOldest(OldestRemoval& /*pass*/) const override {}
  bool Fetch(VersionFetch& /*restore*/) const override { return false; }
  bool Remote() const override { return false; }
};

}  // namespace

std::optional<std::string> Storage::LocalFolder(const DestinationInfo& /*d*/) const { return std::nullopt; }

std::unique_ptr<Storage> MakeStorage(int kind) {
  switch (kind) {
    case destFolder: return std::make_unique<FolderStorage>();
    case destFtp: return std::make_unique<FtpStorage>();
    case destEmail: return std::make_unique<MailStorage>();
    default: return nullptr;
  }
}

DestinationType KindOfLine(const modGeneral::VersionLine& line) {
  if (line.IsFolder()) return destFolder;
  if (line.IsFtp()) return destFtp;
  return destUnused;
}

}  // namespace engine

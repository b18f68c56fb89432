#include "engine/Storage.h"

#include <algorithm>

#include "engine/FolderDestination.h"
#include "engine/FtpDestination.h"
#include "engine/FtpVersionRemoval.h"
#include "engine/MailDestination.h"
#include "platform/FileOps.h"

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
  std::string VersionHome(const modGeneral::VersionLine& line) const override {
    auto n = PlainFolder(line.folder);
    return "LAN|" + (n ? platform::fileops::FolderOf(*n) : line.folder);
  }
  void RemoveOldest(RemovalPass& pass) const override { pass.OldestInFolders(); }
  void RemoveVersion(RemovalPass& pass, std::size_t index) const override { pass.FolderVersion(index); }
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
  std::string VersionHome(const modGeneral::VersionLine& line) const override {
    const std::string folder = CollapseSlashes(line.folder);
    const size_t slash = folder.rfind('/');
    return "FTP|" + line.host + "|" + line.port + "|" +
           (slash == std::string::npos ? std::string() : folder.substr(0, slash));
  }
  // No user is an anonymous log-in, no password a log-in without one, no
  // port the usual one: only a line without a host names no server.
  bool NamesNowhere(const modGeneral::VersionLine& line) const override { return line.host.empty(); }
  void RemoveOldest(RemovalPass& pass) const override { pass.OldestOnServers(); }
  void RemoveVersion(RemovalPass& pass, std::size_t index) const override { pass.ServerVersion(index); }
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
  void RemoveOldest(RemovalPass& /*pass*/) const override {}
  void RemoveVersion(RemovalPass& /*pass*/, std::size_t /*index*/) const override {}
  bool Fetch(VersionFetch& /*restore*/) const override { return false; }
  bool Remote() const override { return false; }
};

}  // namespace

std::optional<std::string> Storage::LocalFolder(const DestinationInfo& /*d*/) const { return std::nullopt; }
std::string Storage::VersionHome(const modGeneral::VersionLine& /*line*/) const { return {}; }
bool Storage::NamesNowhere(const modGeneral::VersionLine& /*line*/) const { return false; }

std::unique_ptr<Storage> MakeStorage(int kind) {
  switch (kind) {
    case destFolder: return std::make_unique<FolderStorage>();
    case destFtp: return std::make_unique<FtpStorage>();
    case destEmail: return std::make_unique<MailStorage>();
    default: return nullptr;
  }
}

std::vector<std::string> LocalFolders(const BackupItem& item) {
  std::vector<std::string> out;
  const int count = std::clamp<int>(item.DestCount, 0, kMaxDestinations);
  for (int i = 1; i <= count; ++i) {
    const DestinationInfo& d = item.Destinations[static_cast<size_t>(i)];
    const auto storage = MakeStorage(d.Type);
    if (!storage) continue;
    if (auto folder = storage->LocalFolder(d)) out.push_back(*folder);
  }
  return out;
}

DestinationType KindOfLine(const modGeneral::VersionLine& line) {
  if (line.IsFolder()) return destFolder;
  if (line.IsFtp()) return destFtp;
  return destUnused;
}

}  // namespace engine

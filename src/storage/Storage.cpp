/*
 * Gives each destination kind its Storage: a folder, an FTP server and an e-mail address each
 * answer the same questions (how a result and an outcome name it, where its versions lie and
 * count, its remover, reader and writer, and where the restore finds a version). The base class
 * answers "none" for every question a kind leaves unanswered. MakeStorage picks a kind by a
 * destination's type and StorageOf by a version line through KindOfLine, so callers hold a Storage
 * without asking its kind. LocalFolders and Removers walk the set's destinations, or the three
 * kinds, and keep only what a kind returns. PassiveFor finds, in the set's saved text, the FTP
 * destination a line's server matches, and ParsePort and PlainFolder are the parsers the kinds
 * share.
 */
#include "storage/Storage.h"

#include <algorithm>

#include "foundation/SetFile.h"
#include "foundation/modRegistry.h"
#include "ftp/FtpSession.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "storage/FolderRemoval.h"
#include "storage/FolderVersionReader.h"
#include "storage/FolderVersionWriter.h"
#include "storage/FtpVersionRemoval.h"
#include "storage/FtpVersionReader.h"
#include "storage/FtpVersionWriter.h"

namespace storage {
namespace {

// A local or network folder: versions are folders below it, removed by the
// folder's proof and read in place.
class FolderStorage final : public Storage {
 public:
  std::string ResultWord(bool /*delivered*/) const override { return "LAN"; }
  std::string Described(const DestinationInfo& d) const override { return " (Folder " + d.LocalFolder + ")"; }
  bool KeepsVersions() const override { return true; }
  std::optional<std::string> LocalFolder(const DestinationInfo& d) const override { return PlainFolder(d.LocalFolder); }
  // The home is the folder above the normalised version folder, so the versions below one
  // destination folder count together; a folder PlainFolder refuses (relative, or with "..") is
  // used whole as it stands.
  std::string VersionHome(const modGeneral::VersionLine& line) const override {
    auto n = PlainFolder(line.folder);
    return "LAN|" + (n ? platform::fileops::FolderOf(*n) : line.folder);
  }
  std::unique_ptr<VersionRemover> Remover(const BackupItem& item, std::chrono::milliseconds) const override {
    return std::make_unique<FolderVersionRemover>(LocalFolders(item), item.ItemName);
  }
  VersionPlace Place(const modGeneral::VersionLine& line) const override {
    VersionPlace place;
    place.typeText = "LAN/Local Folder";
    place.details = line.folder;
    return place;
  }
  std::unique_ptr<VersionReader> Reader(const modGeneral::VersionLine& line, const ReachRules& /*rules*/,
                                        ReadingRun& run) const override {
    return std::make_unique<FolderVersionReader>(line.folder, run);
  }
  std::unique_ptr<VersionWriter> Writer(const DestinationInfo& d, const std::string& version,
                                        WritingRun& run) const override {
    auto folder = PlainFolder(d.LocalFolder);
    // A folder that is relative, has a ".." part or is the root itself gets no writer, so nothing
    // is ever written straight into "/".
    if (!folder || *folder == "/") return nullptr;
    return std::make_unique<FolderVersionWriter>(*folder, version, run);
  }
};

// An FTP server: versions are folders below the destination's remote
// folder, removed by the server's proof and downloaded to be read.
class FtpStorage final : public Storage {
 public:
  std::string ResultWord(bool /*delivered*/) const override { return "FTP"; }
  std::string Described(const DestinationInfo& d) const override { return " (FTP " + d.FTPHost + ")"; }
  bool KeepsVersions() const override { return true; }
  std::string VersionHome(const modGeneral::VersionLine& line) const override {
    // Slashes are collapsed before the cut so that spellings of one folder give one home. For
    // example, host "h", port "21" and folder "/bk//v1" become "/bk/v1" and give "FTP|h|21|/bk"; a
    // folder without any "/" gives an empty folder part.
    const std::string folder = CollapseSlashes(line.folder);
    const size_t slash = folder.rfind('/');
    return "FTP|" + line.host + "|" + line.port + "|" +
           (slash == std::string::npos ? std::string() : folder.substr(0, slash));
  }
  // No user is an anonymous log-in, no password a log-in without one, no
  // port the usual one: only a line without a host names no server.
  bool NamesNowhere(const modGeneral::VersionLine& line) const override { return line.host.empty(); }
  std::unique_ptr<VersionRemover> Remover(const BackupItem& item,
                                          std::chrono::milliseconds answerLimit) const override {
    return std::make_unique<FtpServerRemover>(item, answerLimit);
  }
  VersionPlace Place(const modGeneral::VersionLine& line) const override {
    VersionPlace place;
    place.typeText = "FTP";
    const int port = ParsePort(line.port);
    // ParsePort answers 0 for anything but 1 to 65535, so a bad port refuses the place before any
    // field is filled.
    if (port == 0) {
      place.refused = "bad port";
      return place;
    }
    // Port 21 is left out and a "/" is put before a folder that lacks one. For example, host "h",
    // port 2121 and folder "bk/v1" give "h:2121/bk/v1".
    place.details = line.host + (port == 21 ? "" : ":" + std::to_string(port)) +
                    (line.folder.rfind('/', 0) == 0 ? "" : "/") + line.folder;
    place.host = line.host;
    place.user = line.user;
    // The line keeps the password as it was stored; the place gets what ToggleCharHighBit returns
    // for a copy of it.
    std::string scrambled = line.password;
    place.password = modRegistry::ToggleCharHighBit(scrambled);
    place.port = port;
    return place;
  }
  std::unique_ptr<VersionReader> Reader(const modGeneral::VersionLine& line, const ReachRules& rules,
                                        ReadingRun& run) const override {
    return std::make_unique<FtpVersionReader>(Place(line), line.folder, rules, run);
  }
  std::unique_ptr<VersionWriter> Writer(const DestinationInfo& d, const std::string& version,
                                        WritingRun& run) const override {
    return std::make_unique<FtpVersionWriter>(d, version, run);
  }
};

// An e-mail address: a mail once sent is no version the set lists, so there
// is nothing to list, remove or fetch.
class MailStorage final : public Storage {
 public:
  std::string ResultWord(bool delivered) const override { return delivered ? "Email" : "EMAIL"; }
  std::string Described(const DestinationInfo& /*d*/) const override { return " (E-mail)"; }
  bool KeepsVersions() const override { return false; }
  VersionPlace Place(const modGeneral::VersionLine& /*line*/) const override {
    VersionPlace place;
    place.typeText = "E-mail";
    place.refused = "a mail keeps no version";
    return place;
  }
};

}  // namespace

// Defaults for any kind that does not override them: no local folder, no home, no line that names
// nowhere, and null for the remover, the reader and the writer. The mail kind keeps all of them.
std::optional<std::string> Storage::LocalFolder(const DestinationInfo& /*d*/) const { return std::nullopt; }
std::string Storage::VersionHome(const modGeneral::VersionLine& /*line*/) const { return {}; }
bool Storage::NamesNowhere(const modGeneral::VersionLine& /*line*/) const { return false; }
std::unique_ptr<VersionRemover> Storage::Remover(const BackupItem& /*item*/, std::chrono::milliseconds) const {
  return nullptr;
}
std::unique_ptr<VersionReader> Storage::Reader(const modGeneral::VersionLine& /*line*/, const ReachRules& /*rules*/,
                                               ReadingRun& /*run*/) const {
  return nullptr;
}
std::unique_ptr<VersionWriter> Storage::Writer(const DestinationInfo& /*d*/, const std::string& /*version*/,
                                               WritingRun& /*run*/) const {
  return nullptr;
}

std::unique_ptr<Storage> MakeStorage(int kind) {
  // Only these three kinds have a face; every other value gives null, which each caller below
  // checks or avoids.
  switch (kind) {
    case destFolder: return std::make_unique<FolderStorage>();
    case destFtp: return std::make_unique<FtpStorage>();
    case destEmail: return std::make_unique<MailStorage>();
    default: return nullptr;
  }
}

DestinationType KindOfLine(const modGeneral::VersionLine& line) {
  // A line is asked whether it is a folder before it is asked whether it is FTP; a line that is
  // neither gives destUnused, for which StorageOf yields null.
  if (line.IsFolder()) return destFolder;
  if (line.IsFtp()) return destFtp;
  return destUnused;
}

std::unique_ptr<Storage> StorageOf(const modGeneral::VersionLine& line) { return MakeStorage(KindOfLine(line)); }

std::vector<std::string> LocalFolders(const BackupItem& item) {
  std::vector<std::string> out;
  // Slots are numbered from 1, so index 0 of Destinations is never read. A negative count reads no
  // slot, and a count above kMaxDestinations reads only up to it.
  const int count = std::clamp<int>(item.DestCount, 0, kMaxDestinations);
  for (int i = 1; i <= count; ++i) {
    const DestinationInfo& d = item.Destinations[static_cast<size_t>(i)];
    const auto storage = MakeStorage(d.Type);
    if (!storage) continue;
    if (auto folder = storage->LocalFolder(d)) out.push_back(*folder);
  }
  return out;
}

Removers::Removers(const BackupItem& item, std::chrono::milliseconds answerLimit) {
  // MakeStorage never returns null for these three kinds; only a kind whose Remover is null (the
  // mail kind) is left out. m_all and m_kinds grow together, so one index names a remover and its
  // kind.
  for (int kind : {destFolder, destFtp, destEmail})
    if (auto remover = MakeStorage(kind)->Remover(item, answerLimit)) {
      m_all.push_back(std::move(remover));
      m_kinds.push_back(kind);
    }
}

VersionRemover* Removers::ofKind(int kind) const {
  // A linear search suffices, since at most three removers exist; the first remover of the kind
  // answers.
  for (size_t i = 0; i < m_kinds.size(); ++i)
    if (m_kinds[i] == kind) return m_all[i].get();
  return nullptr;
}

VersionRemover* Removers::Of(const modGeneral::VersionLine& line) const { return ofKind(KindOfLine(line)); }
VersionRemover* Removers::Of(const DestinationInfo& d) const { return ofKind(d.Type); }

bool PassiveFor(const std::string& setText, const modGeneral::VersionLine& line) {
  const auto storage = StorageOf(line);
  // A line of no kind, a place without a host (a folder) or a refused place (a bad port, a mail)
  // is passive without the set's text being read.
  if (!storage) return true;
  const VersionPlace place = storage->Place(line);
  return place.host.empty() || !place.refused.empty() || PassiveFor(setText, place.host, place.port, place.user);
}

bool PassiveFor(const std::string& setText, const std::string& host, int port, const std::string& user) {
  // Each block runs from its open tag to its close tag, or to the end of the text when no close
  // tag follows. Ports are compared once parsed, so a stored "021" matches port 21.
  for (int i = 1; i <= 30; ++i) {
    const std::string open = "<DEST" + std::to_string(i) + ">";
    const std::string close = "</DEST" + std::to_string(i) + ">";
    const size_t a = setText.find(open);
    if (a == std::string::npos) continue;
    const size_t b = setText.find(close, a);
    const std::string block = setText.substr(a, b == std::string::npos ? std::string::npos : b - a);
    if (modGeneral::ExtractItem(block, "Type") != "2") continue;
    if (modGeneral::ExtractItem(block, "FTPHost") != host || modGeneral::ExtractItem(block, "FTPUser") != user)
      continue;
    if (ParsePort(modGeneral::ExtractItem(block, "FTPPort")) != port) continue;
    // A value the set reader would not take keeps the default below.
    if (const auto passive = ftp::StoredPassiveMode(modGeneral::ExtractItem(block, "FTPPassive"))) return *passive;
    // Only the first block that matches decides: a value it cannot read ends the search with the
    // default, and later blocks are not looked at.
    break;
  }
  // No FTP destination of the set names this server (it was changed or
  // removed since the version was made), or its value cannot be read:
  // passive, which crosses more firewalls and address translations than a
  // connection the server makes back.
  return true;
}

int ParsePort(const std::string& text) {
  // At most 10 digits fit a long long with room to spare, so the sum below cannot overflow. For
  // example, "08080" gives 8080, while "65536", "+21" and "" give 0.
  if (text.empty() || text.size() > 10) return 0;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 65535 ? static_cast<int>(v) : 0;
}

std::optional<std::string> PlainFolder(const std::string& path) {
  auto parts = platform::SplitRoot(path);
  // Whatever the path's spelling, the result is "/" followed by the rest SplitRoot leaves, so one
  // folder compares equal however it was written.
  if (!parts || !parts->absolute()) return std::nullopt;
  return "/" + parts->rest;
}

}  // namespace storage

#include "restore/VersionRows.h"

#include "engine/Storage.h"
#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
#include "foundation/modRegistry.h"
#include "ftp/FtpSession.h"
#include "platform/TextUtil.h"

namespace restore {
namespace {

// 1 to 65535, digits only; leading zeros allowed.
int parsePort(const std::string& text) {
  if (text.empty() || text.size() > 10) return 0;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 65535 ? static_cast<int>(v) : 0;
}

const char* compressionText(const std::string& code) {
  if (code == "0") return "None";
  if (code == "1") return "Zip Single";
  if (code == "2") return "Zip Multi";
  return nullptr;
}

const char* encryptionText(const std::string& code) {
  if (code == "0") return "None";
  if (code == "1") return "Blowfish";
  return nullptr;
}

}  // namespace

std::string ArchiveNameOf(const std::string& archivePath, int encryption) {
  std::string name = archivePath.substr(archivePath.rfind('/') == std::string::npos ? 0 : archivePath.rfind('/') + 1);
  if (encryption == cipherBlowfish && name.size() > 3 && name.compare(name.size() - 3, 3, ".bf") == 0)
    name.resize(name.size() - 3);
  return platform::ReplaceAll(name, " ", "_");
}

std::vector<VersionRow> ParseVersionRows(const std::string& text, std::vector<std::string>* skipped) {
  std::vector<VersionRow> rows;
  const size_t open = text.find("<VERSIONS>");
  const size_t close = text.rfind("</VERSIONS>");
  if (open == std::string::npos || close == std::string::npos || close < open + 10) return rows;
  const std::string section = text.substr(open + 10, close - open - 10);
  for (std::string_view view : platform::TextLines(section)) {
    const std::string line(view);
    if (platform::TrimBlanks(line).empty()) continue;
    const modGeneral::VersionLine v = modGeneral::ParseVersionLine(line);
    const bool lan = v.IsFolder();
    const bool ftp = v.IsFtp();
    if (!lan && !ftp) continue;
    auto skip = [&](const std::string& why) {
      if (skipped) skipped->push_back("Version line skipped (" + why + "): " + v.kind);
    };
    if (!v.Whole()) {
      skip("too few fields");
      continue;
    }
    const char* compText = compressionText(v.compression);
    const char* encText = encryptionText(v.cipher);
    if (!compText || !encText) {
      skip("unknown packing or cipher code");
      continue;
    }
    VersionRow row;
    RestoreRequest& r = row.Request;
    r.Compression = v.compression[0] - '0';
    r.Encryption = v.cipher[0] - '0';
    row.Created = v.created;
    r.VersionFolder = v.folder;
    r.ArchiveName = ArchiveNameOf(v.archive, r.Encryption);
    r.ArchivePassword = v.archivePassword;
    if (lan) {
      row.TypeText = "LAN/Local Folder";
      row.Details = v.folder;
      r.Kind = engine::KindOfLine(v);
    } else {
      const int port = parsePort(v.port);
      if (port == 0) {
        skip("bad port");
        continue;
      }
      row.TypeText = "FTP";
      row.Details = v.host + (port == 21 ? "" : ":" + std::to_string(port)) + (v.folder.rfind('/', 0) == 0 ? "" : "/") +
                    v.folder;
      r.Kind = engine::KindOfLine(v);
      r.FtpUser = v.user;
      std::string scrambled = v.password;
      r.FtpPassword = modRegistry::ToggleCharHighBit(scrambled);
      r.FtpHost = v.host;
      r.FtpPort = port;
    }
    r.FileList = modGeneral::VersionListPath(v);
    row.CompressionText = compText;
    row.EncryptionText = encText;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool PassiveFor(const std::string& setText, const std::string& host, int port, const std::string& user) {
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
    if (parsePort(modGeneral::ExtractItem(block, "FTPPort")) != port) continue;
    // A value the set reader would not take keeps the default below.
    if (const auto passive = ftp::StoredPassiveMode(modGeneral::ExtractItem(block, "FTPPassive"))) return *passive;
    break;
  }
  // No FTP destination of the set names this server (it was changed or
  // removed since the version was made), or its value cannot be read:
  // passive, which crosses more firewalls and address translations than a
  // connection the server makes back.
  return true;
}

}  // namespace restore

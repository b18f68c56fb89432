#include "restore/VersionRows.h"

#include <set>

#include "foundation/VersionLines.h"
#include "platform/TextUtil.h"
#include "storage/Journal.h"
#include "storage/Storage.h"

namespace restore {
namespace {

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

// The lines whose versions a removal recorded in the journal has begun to
// take away (set aside, or gone before the set was saved without them).
std::set<std::string> linesBeingRemoved() {
  std::set<std::string> lines;
  for (const storage::Journal::Found& f : storage::Journal::All())
    if (f.unread.empty() && f.record.step == storage::JournalStep::Remove && !f.record.own.empty())
      lines.insert(f.record.own);
  return lines;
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
  const std::set<std::string> beingRemoved = linesBeingRemoved();
  for (std::string_view view : platform::TextLines(section)) {
    const std::string line(view);
    if (platform::TrimBlanks(line).empty()) continue;
    const modGeneral::VersionLine v = modGeneral::ParseVersionLine(line);
    // Only a line of a kind that keeps versions is one.
    const auto face = storage::StorageOf(v);
    if (!face || !face->KeepsVersions()) continue;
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
    // A version whose removal began (renamed aside, or gone, before the set
    // was saved without its line) is no longer there to restore.
    if (!modGeneral::ReadRemovalRecord(line).empty() || beingRemoved.count(line)) {
      skip("its removal has begun");
      continue;
    }
    const storage::VersionPlace place = face->Place(v);
    if (!place.refused.empty()) {
      skip(place.refused);
      continue;
    }
    VersionRow row;
    RestoreRequest& r = row.Request;
    r.Compression = v.compression[0] - '0';
    r.Encryption = v.cipher[0] - '0';
    row.Created = v.created;
    r.Version = v;
    r.ArchiveName = ArchiveNameOf(v.archive, r.Encryption);
    r.ArchivePassword = v.archivePassword;
    row.TypeText = place.typeText;
    row.Details = place.details;
    r.FileList = modGeneral::VersionListPath(v);
    row.CompressionText = compText;
    row.EncryptionText = encText;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace restore

#include "restore/VersionRows.h"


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

// The records of the changes under way, held or not, whose version's
// folder may not hold what a line of it says: set aside, being replaced,
// given its name back, or being removed.
std::vector<storage::JournalRecord> changesUnderWay() {
  std::vector<storage::JournalRecord> out;
  for (storage::Journal::Found& f : storage::Journal::All()) {
    if (!f.unread.empty()) continue;
    switch (f.record.step) {
      case storage::JournalStep::SetAside:
      case storage::JournalStep::IntoPlace:
      case storage::JournalStep::NameBack:
      case storage::JournalStep::Remove: out.push_back(std::move(f.record)); break;
      case storage::JournalStep::Fill:
      case storage::JournalStep::LineSaved: break;
    }
  }
  return out;
}

std::string underChange(const std::string& line, const std::vector<storage::JournalRecord>& changes) {
  // A version whose removal an earlier build began (renamed aside, or gone,
  // before the set was saved without its line) is no longer there.
  if (!modGeneral::ReadRemovalRecord(line).empty()) return "its removal has begun";
  for (const storage::JournalRecord& r : changes)
    if (storage::Journal::NamesVersionOf(r, line))
      return r.step == storage::JournalStep::Remove ? "its removal has begun" : "a change of its folder is under way";
  return {};
}

}  // namespace

std::string VersionUnderChange(const modGeneral::VersionLine& line) {
  return underChange(modGeneral::FormatVersionLine(line), changesUnderWay());
}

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
  const std::vector<storage::JournalRecord> changes = changesUnderWay();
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
    // Its folder may hold another run's files, or none.
    if (const std::string why = underChange(line, changes); !why.empty()) {
      skip(why);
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

#include "foundation/VersionLines.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "foundation/SetFile.h"
#include "platform/FileOps.h"
#include "platform/TextUtil.h"

namespace modGeneral {
namespace fo = platform::fileops;
namespace {

constexpr const char* kMarker = "%";
constexpr const char* kSizedListMark = "#\tbytes";
constexpr const char* kCrLf = "\r\n";

bool needsEscape(const std::string& value) { return value.find_first_of("|%") != std::string::npos; }

std::string escape(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '%') out += "%25";
    else if (c == '|') out += "%7C";
    else out += c;
  }
  return out;
}

std::string unescape(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && value.compare(i, 3, "%25") == 0) {
      out += '%';
      i += 2;
    } else if (value[i] == '%' && (value.compare(i, 3, "%7C") == 0 || value.compare(i, 3, "%7c") == 0)) {
      out += '|';
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

size_t fieldCountOf(const std::string& kind) {
  if (kind == "LAN") return 8;
  if (kind == "FTP") return 12;
  return 0;
}

std::string field(const std::vector<std::string>& f, size_t i) { return i < f.size() ? f[i] : std::string(); }

// An empty folder's second field: "folder", its mode, its time.
constexpr const char* kFolderMark = "folder";

bool folderStamped(const ListedFile& f) { return f.IsFolder() && f.mode >= 0 && f.mode <= 07777; }

// The mode and time of a folder's second field; nothing for any other text.
void readFolderStamp(const std::string& text, ListedFile& f) {
  const std::vector<std::string> parts = platform::SplitFields(text, ' ');
  if (parts.size() != 3 || parts[0] != kFolderMark || parts[1].empty() || parts[1].size() > 4) return;
  int mode = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '7') return;
    mode = mode * 8 + (c - '0');
  }
  const bool negative = !parts[2].empty() && parts[2][0] == '-';
  const long long seconds = platform::DecimalCount(std::string_view(parts[2]).substr(negative ? 1 : 0));
  if (seconds < 0) return;
  f.mode = mode;
  f.mtime = negative ? -seconds : seconds;
}

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

std::vector<std::string> VersionFields(const std::string& line) {
  std::vector<std::string> f = platform::SplitFields(line, '|');
  const size_t count = fieldCountOf(f[0]);
  if (count == 0 || f.size() != count + 1 || f.back() != kMarker) return f;
  f.pop_back();
  for (std::string& v : f) v = unescape(v);
  return f;
}

std::string JoinVersionFields(const std::vector<std::string>& fields) {
  bool escaped = false;
  for (const std::string& v : fields) escaped = escaped || needsEscape(v);
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '|';
    line += escaped ? escape(fields[i]) : fields[i];
  }
  if (escaped) line += std::string("|") + kMarker;
  return line;
}

std::string VersionListPath(const std::string& line) {
  const std::vector<std::string> f = VersionFields(line);
  std::string identity;
  // NUL cannot occur in a value, so no two identities join to one text.
  if (f[0] == "LAN") identity = "LAN" + std::string(1, '\0') + field(f, 1) + '\0' + field(f, 2);
  else if (f[0] == "FTP")
    identity = "FTP" + std::string(1, '\0') + field(f, 3) + '\0' + field(f, 5) + '\0' + field(f, 6);
  else return {};
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv1a(identity)));
  return DataFolder() + "/versions/" + name + ".lst";
}

std::string VersionListText(const std::vector<ListedFile>& files) {
  bool sized = false;
  for (const ListedFile& f : files) sized = sized || f.size >= 0 || folderStamped(f);
  std::string text = sized ? std::string(kSizedListMark) + kCrLf : std::string();
  for (const ListedFile& f : files) {
    text += f.path;
    if (sized) {
      text += "\t";
      if (folderStamped(f)) {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%s %o %lld", kFolderMark, static_cast<unsigned>(f.mode),
                      static_cast<long long>(f.mtime));
        text += stamp;
      } else if (f.size >= 0) {
        text += std::to_string(f.size);
      }
    }
    text += kCrLf;
  }
  return text;
}

std::vector<ListedFile> ParseVersionList(const std::string& text) {
  std::vector<ListedFile> out;
  bool sized = false;
  bool first = true;
  for (std::string_view view : platform::TextLines(text)) {
    std::string line(view);
    if (first) {
      first = false;
      sized = line == kSizedListMark;
      if (sized) continue;
    }
    ListedFile f;
    if (sized) {
      if (const size_t tab = line.rfind('\t'); tab != std::string::npos) {
        const std::string second = line.substr(tab + 1);
        line.resize(tab);
        if (line.size() > 1 && line.back() == '/') readFolderStamp(second, f);
        else f.size = platform::DecimalCount(second);
      }
    }
    if (line.empty() || line == " ") continue;
    f.path = std::move(line);
    out.push_back(std::move(f));
  }
  return out;
}

int WriteVersionList(const std::string& line, const std::string& text) {
  const std::string path = VersionListPath(line);
  if (path.empty()) return EINVAL;
  int e = fo::MakeFolder(fo::FolderOf(path), 0700);
  if (e == 0 || e == EEXIST) e = fo::WriteWhole(path, text, 0600);
  // A list left from an earlier archive of the same name would be wrong.
  if (e != 0) fo::RemoveFile(path);
  return e;
}

bool IsDeliveryFolderName(std::string_view name) { return fo::IsTemporaryName(name, kDeliveryPrefix); }

void RemoveVersionList(const std::string& line) {
  const std::string path = VersionListPath(line);
  if (!path.empty()) fo::RemoveFile(path);
}

}  // namespace modGeneral

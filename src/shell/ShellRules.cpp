/*
 * Holds window-free decisions and file chores for the shell. Close requests and typed addresses
 * are turned into plain result records for the window to act on. Deleting a set reads its version
 * lines to find its file lists, keeps lists that another set still names, and waits on pending
 * writes before removing anything. Preference texts are checked per key, and a downloaded
 * translation is trimmed and validated before it is written.
 */
#include "shell/ShellRules.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include <QFileInfo>

#include "editor/DestinationChecks.h"
#include "foundation/AppState.h"
#include "foundation/SetFile.h"
#include "foundation/SetLines.h"
#include "foundation/SetValues.h"
#include "foundation/VersionLines.h"
#include "foundation/modLanguages.h"
#include "platform/FileOps.h"
#include "platform/SerialWriter.h"
#include "platform/TextUtil.h"
#include "restore/VersionRows.h"

namespace shell {

// The lines are wrapped back into a VERSIONS section with CRLF so the restore parser can read
// them; true when at least one row results.
bool HasVersionLine(const std::vector<std::string>& versionLines) {
  std::string section = "<VERSIONS>\r\n";
  for (const std::string& line : versionLines) section += line + "\r\n";
  section += "</VERSIONS>";
  return !restore::ParseVersionRows(section).empty();
}

CloseDecision DecideClose(const CloseInputs& in) {
  CloseDecision d;
  d.reallyExit = in.reallyExit;
  // A session end or terminate in service mode is cancelled and ignored; otherwise it forces an
  // exit. A user close with exit off hides the window, and with alwaysExit "0" it also cancels,
  // showing the reminder when noShow is "0".
  const bool systemClose = in.reason == kCloseSessionEnd || in.reason == kCloseTerminate;
  if (systemClose && in.serviceMode) {
    d.cancel = true;
    d.sessionIgnored = true;
    return d;
  }
  if (systemClose) d.reallyExit = true;
  if (d.reallyExit) return d;
  d.hide = true;
  if (in.alwaysExit != "0") return d;
  d.showReminder = in.noShow == "0";
  d.cancel = true;
  return d;
}

WebTarget RouteAddress(const std::string& typed) {
  WebTarget t;
  const QString text = QString::fromStdString(typed).trimmed();
  if (text.isEmpty()) return t;
  // url is set even when invalid. http and https go to the browser; an existing regular local file
  // is a local page; anything else keeps the default kind.
  const QUrl url = QUrl::fromUserInput(text);
  t.url = url;
  if (!url.isValid()) return t;
  const QString scheme = url.scheme().toLower();
  if (scheme == "http" || scheme == "https") {
    t.kind = WebTarget::Browser;
  } else if (url.isLocalFile()) {
    const QFileInfo info(url.toLocalFile());
    if (info.exists() && info.isFile()) t.kind = WebTarget::LocalPage;
  }
  return t;
}

namespace {

// The file lists kept for the version lines of a set text.
std::set<std::string> versionListsOf(const std::string& text) {
  std::set<std::string> out;
  // Only lines with a bar and a non-empty list path count.
  for (const std::string& line : modGeneral::SplitLines(modGeneral::CutSection(text, "VERSIONS")))
    if (line.find('|') != std::string::npos)
      if (std::string path = modGeneral::VersionListPath(line); !path.empty()) out.insert(path);
  return out;
}

void removeIfPlain(const std::string& path, std::vector<std::string>& removed) {
  struct stat st {};
  if (platform::fileops::Stat(path, st, false) != 0) return;
  // Only regular files and links are removed, and a path is recorded only when RemoveFile returns
  // 0.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return;
  if (platform::fileops::RemoveFile(path) == 0) removed.push_back(path);
}

}  // namespace

std::vector<std::string> DeleteSetFiles(const std::string& name) {
  std::vector<std::string> removed;
  if (!modGeneral::ValidSetName(name)) return removed;
  const std::string data = modGeneral::DataFolder();
  const std::string base = data + "/" + name;
  // The file lists of its versions go too, unless another set names the
  // same stored archive.
  std::set<std::string> lists = versionListsOf(modGeneral::ReadSetText(name));
  std::vector<platform::fileops::Entry> entries;
  // Lists that another set's version lines name are kept. When the folder cannot be listed, each
  // list of this set is removed.
  if (!lists.empty() && platform::fileops::ListFolder(data, entries) == 0) {
    for (const auto& e : entries) {
      const std::string& n = e.name;
      if (n.size() <= 4 || n.compare(n.size() - 4, 4, ".sbd") != 0 || n == name + ".sbd") continue;
      for (const std::string& other : versionListsOf(modGeneral::ReadSetText(n.substr(0, n.size() - 4))))
        lists.erase(other);
    }
  }
  // A file-view cache still queued would come back after its removal.
  platform::AwaitPath(base + ".sfl", std::chrono::minutes(2));
  // "RESTORE.lst" is appended without a dot, so set "a" loses "aRESTORE.lst".
  for (const char* ext : {".sbd", ".sbd.bak", ".sfl", ".lst", "RESTORE.lst"}) removeIfPlain(base + ext, removed);
  for (const std::string& list : lists) {
    // A write of it still queued would bring it back.
    modGeneral::SettleVersionList(list);
    removeIfPlain(list, removed);
    removeIfPlain(modGeneral::SetAsideListPath(list), removed);
  }
  return removed;
}

bool AcceptablePreferenceText(const std::string& key, const std::string& text) {
  // The LAN folder accepts any text; other keys refuse a line break or NUL.
  if (key == "txtLanFolder") return true;
  return !platform::HoldsLineBreakOrNul(text);
}

std::optional<std::string> PreferenceRefusal(const std::string& key, const std::string& text) {
  // Ports fail with kPortRule; the mail fields return whatever MailAddressRule gives; other keys
  // pass.
  if (key == "txtPort" || key == "txtFTPPort") {
    if (!editor::IsValidPort(text)) return std::string(editor::kPortRule);
  } else if (key == "txtEmailFrom" || key == "txtEmailTo") {
    return editor::MailAddressRule(text);
  }
  return std::nullopt;
}

std::string AcceptTranslation(const std::string& body) {
  // Text before the first "<" is dropped. The open and close tags are found regardless of case,
  // the close after the open, and the groups must walk well-formed with at least one named group;
  // otherwise "" is returned.
  const size_t lt = body.find('<');
  if (lt == std::string::npos) return {};
  std::string text = body.substr(lt);
  const size_t open = modLanguages::FindNoCase(text, "<TRANSLATION_ITEMS>");
  if (open == std::string::npos) return {};
  const size_t close = modLanguages::FindNoCase(text, "</TRANSLATION_ITEMS>", open);
  if (close == std::string::npos) return {};
  bool named = false;
  const bool wellFormed = modLanguages::WalkLanguageGroups(text, [&](const modLanguages::LanguageGroup& g) {
    if (!g.name.empty()) named = true;
    return true;
  });
  if (!wellFormed || !named) return {};
  return text;
}

bool WriteTranslationFile(const std::string& accepted) {
  // CRLF is appended and the write is awaited; true unless it failed.
  return !platform::WriteWholeAwaited(modLanguages::TranslationFile(), accepted + "\r\n", 0600).failed();
}

std::string& LanguageUpdateBase() {
  // Empty means the address is built from the program's website.
  static std::string base;
  return base;
}

std::string LanguageUpdateAddress() {
  // With product number N the address is base + "/Languages/N/Localization.xml".
  const std::string base = LanguageUpdateBase().empty() ? "http://" + App().Website : LanguageUpdateBase();
  return base + "/Languages/" + std::to_string(App().ProductNumber) + "/Localization.xml";
}

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when absolute; otherwise $HOME/.config, or "/.config" when HOME is
  // unset.
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

}  // namespace shell

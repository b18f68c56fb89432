/*
 * File selection step of a restore. Open reloads the window for a RestoreRequest and fills a
 * checklist, all ticked, with the version's file lines read by a local RestoreRun. OK writes the
 * ticked lines, as their stored bytes, to the set's restore list, then hands the request to the
 * restore window's Start. Running backups, rotations and restores are checked both before and
 * after that write, since the write lets events run.
 */
#include "restoreview/frmSelectFiles.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/ErrorIn.h"
#include "foundation/FileIcon.h"
#include "platform/FileCopy.h"
#include "foundation/SetFile.h"
#include "platform/FileOps.h"
#include "platform/SerialWriter.h"
#include "platform/MsgBox.h"
#include "restore/OverwritePrompt.h"
#include "restoreview/RestoreHost.h"
#include "restore/RestoreRun.h"
#include "restoreview/RestoreWindows.h"
#include "restoreview/WindowText.h"
#include "restoreview/frmRestoring.h"

using restore::qs;

namespace {

// Each row keeps the line's exact bytes; the shown text may differ where a
// name is not UTF-8.
constexpr int kLineRole = Qt::UserRole;

}  // namespace

frmSelectFiles::frmSelectFiles(QWidget* parent) : FormWindow(parent) {
  setObjectName("frmSelectFiles");
  setWindowTitle("Select the files you would like to restore");
  List1 = addControl("ListView", "List1", new QTreeWidget(this));
  List1->setHeaderLabels({"File"});
  List1->setRootIsDecorated(false);
  cmdSelectAll = addControl("CommandButton", "cmdSelectAll", new QPushButton("Select All", this));
  cmdSelInv = addControl("CommandButton", "cmdSelInv", new QPushButton("Select Inverse", this));
  cmdOK = addControl("CommandButton", "cmdOK", new QPushButton("Ok", this));
  cmdCancel = addControl("CommandButton", "cmdCancel", new QPushButton("Cancel", this));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cmdSelectAll);
  buttons->addWidget(cmdSelInv);
  buttons->addStretch(1);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(List1, 1);
  layout->addLayout(buttons);
  resize(560, 400);

  connect(cmdSelectAll, &QPushButton::clicked, this, &frmSelectFiles::cmdSelectAll_Click);
  connect(cmdSelInv, &QPushButton::clicked, this, &frmSelectFiles::cmdSelInv_Click);
  connect(cmdOK, &QPushButton::clicked, this, &frmSelectFiles::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmSelectFiles::cmdCancel_Click);
  OnEscape([this] { cmdCancel_Click(); });
  EnterPresses(cmdOK);
}

void frmSelectFiles::Open(const RestoreRequest& request) {
  platform::Forms::Unload(*this);
  m_request = request;
  platform::Forms::Load(*this);
  // An empty reason means the list is filled; any other text leaves the window unloaded with only
  // the message shown.
  if (const std::string why = fillList(); !why.empty()) {
    platform::Forms::Unload(*this);
    platform::MsgBox("The files of this version could not be read: " + why, platform::vbOKOnly);
    return;
  }
  show();
  raise();
}

void frmSelectFiles::Form_Load() {
  List1->clear();
  LoadLanguageAndSkin("frmSelectFiles.Form_Load");
}

// Returns an empty string on success and the reason otherwise; the list is emptied first either
// way.
std::string frmSelectFiles::fillList() {
  List1->clear();
  if (!modGeneral::ValidSetName(m_request.SetName)) return "not a valid set name";
  // Reading a version asks nothing and shows nothing but the wait.
  struct Quiet : restore::RestoreStatusSink, OverwritePrompt {
    // Any overwrite question raised while reading is left unasked and answered No.
    void ask(const OverwriteQuestion&) override {}
    int answer() override { return kReplaceNo; }
  } quiet;
  platform::RunControl never;  // a reading nobody cancels or pauses
  restore::RestoreRun reader(quiet, quiet, never);
  std::vector<std::string> names;
  setCursor(Qt::WaitCursor);
  // The wait cursor covers only the read and is unset before the reason is checked, so both
  // outcomes restore it.
  const std::string why = reader.VersionFiles(m_request, names);
  unsetCursor();
  if (!why.empty()) return why;
  for (const std::string& line : names) {
    auto* item = new QTreeWidgetItem(List1, {qs(line)});
    // The raw bytes go into kLineRole next to the displayed text, and every row starts ticked.
    item->setData(0, kLineRole, QByteArray(line.data(), static_cast<qsizetype>(line.size())));
    item->setCheckState(0, Qt::Checked);
  }
  return {};
}

// Adds one unticked row with an icon; the three flags are not used. Only the text up to the first
// tab is kept, so "docs/a.txt\t120" gives "docs/a.txt".
void frmSelectFiles::StickIconOntoListView(const std::string& strPath, bool, bool, bool) {
  guarded(
      "frmSelectFiles.StickIconOntoListView(strPath,bGrayed,bRefresh,bFromFile)", [&] { return Args {strPath}; },
      [&] {
        const std::string path = strPath.substr(0, strPath.find('\t'));
        const bool folder = platform::fileops::FolderExists(path);
        QIcon icon = ThemeIconOf(path, folder);
        // With no theme icon, GenericIcon gets true for a folder or when there is no '.' anywhere
        // in the path; "/a.b/c", for example, counts as having one.
        if (icon.isNull()) icon = GenericIcon(folder || path.find('.') == std::string::npos);
        auto* item = new QTreeWidgetItem(List1, {qs(path)});
        item->setData(0, kLineRole, QByteArray(path.data(), static_cast<qsizetype>(path.size())));
        item->setCheckState(0, Qt::Unchecked);
        item->setIcon(0, icon);
      });
}

// Rows are read in list order and from the stored bytes rather than the shown text, so names that
// are not UTF-8 come back unchanged.
std::vector<std::string> frmSelectFiles::TickedLines() const {
  std::vector<std::string> out;
  for (int i = 0; i < List1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = List1->topLevelItem(i);
    if (item->checkState(0) != Qt::Checked) continue;
    QByteArray b = item->data(0, kLineRole).toByteArray();
    out.emplace_back(b.constData(), static_cast<size_t>(b.size()));
  }
  return out;
}

void frmSelectFiles::cmdSelectAll_Click() {
  for (int i = 0; i < List1->topLevelItemCount(); ++i) List1->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void frmSelectFiles::cmdSelInv_Click() {
  for (int i = 0; i < List1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = List1->topLevelItem(i);
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
}

// True, after telling the user why, when a restore cannot start now.
static bool startRefused() {
  // The checks run in order: backup, rotation, running restore. With no host, only the restore
  // check applies, and Restoring() builds that window if it is not made yet.
  RestoreHost* host = restore::Host();
  const char* why = nullptr;
  if (host && host->runInProgress())
    why = "A backup is running. Start the restore after it has ended.";
  else if (host && host->rotationInProgress())
    why = "Old versions are being removed. Start the restore after that has ended.";
  else if (restore::Restoring().Busy())
    why = "A restore is running. Start the next one after it has ended.";
  if (why) platform::MsgBox(why, platform::vbOKOnly);
  return why != nullptr;
}

void frmSelectFiles::cmdOK_Click() {
  if (startRefused()) return;
  std::string text;
  // Each line ends with CRLF, e.g. ticked "a" and "b" give "a\r\nb\r\n"; if nothing is ticked, an
  // empty file is written.
  for (const std::string& line : TickedLines()) text += line + "\r\n";
  const std::string path = restore::RestoreRun::RestoreListPath(m_request.SetName);
  // Written on the set writer; the window answers while it is flushed, so
  // the button waits, and the window may be closed or a run begun meanwhile.
  QPointer<frmSelectFiles> alive(this);
  cmdOK->setEnabled(false);
  // Mode 0600 leaves the list readable and writable by its owner only.
  const bool written = !platform::WriteWholeAwaited(path, text, 0600).failed();
  // The QPointer turns null only if the window was deleted during the wait; in that case no member
  // may be touched.
  if (!alive) return;
  cmdOK->setEnabled(true);
  if (!written) {
    platform::MsgBox("The restore list could not be written: " + path, platform::vbOKOnly | platform::vbCritical);
    return;
  }
  // Asked again because a backup, rotation or restore may have begun while the write was awaited.
  if (startRefused()) return;
  // The request is copied first, then the window is unloaded, so the restore window starts with
  // the selection already closed.
  const RestoreRequest r = m_request;
  platform::Forms::Unload(*this);
  restore::Restoring().Start(r);
}

void frmSelectFiles::cmdCancel_Click() { platform::Forms::Unload(*this); }

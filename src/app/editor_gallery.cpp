// Shows every page of the new-set wizard and of the properties window on a
// sample set and saves each as a picture: <out>/wizard-1.png .. wizard-7.png
// and <out>/properties-1.png .. properties-5.png. Used by
// scripts/screenshot-editor; QUILLON_HOME must name a scratch folder.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>

#include "editor/DestinationsPage.h"
#include "editor/OptionsPages.h"
#include "editor/SourcesPage.h"
#include "editor/frmSettings.h"
#include "editor/frmWizard.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/ProgramStart.h"
#include "foundation/SetFile.h"
#include "foundation/SetParse.h"
#include "foundation/modLanguages.h"
#include "platform/FormModel.h"
#include "platform/ProgramFolder.h"

namespace {

// Its notifications do nothing. LoadedSet hands out `loaded`, which main fills before the
// properties window is made from this host.
class QuietHost : public editor::EditorHost {
 public:
  void setNewItem(bool) override {}
  void setModified(bool) override {}
  void reloadSelecting(const std::string&) override {}
  const SetState& LoadedSet() const override { return loaded; }
  SetState loaded;
};

// Pending events are handled first, so layout and painting are done before grab renders the
// widget. The ".png" suffix picks the format.
bool save(QWidget& w, const std::string& path) {
  QApplication::processEvents();
  const bool ok = w.grab().save(QString::fromStdString(path));
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok;
}

// A set file in the form ParseSetText reads: CRLF lines in tagged sections, with two local-folder
// destinations.
const char* kSampleSet =
    "<STATS>\r\nCreationTime=2026-11-02 09:15:00\r\nLastRunTime=2026-12-01 10:00:00\r\nItemType=0\r\nRan=-1\r\n"
    "ArchiveCount=2\r\nStatus=Backup completed with success\r\nCurrentDestination=1\r\n</STATS>\r\n\r\n"
    "<GENERAL>\r\nAppVersion=0.1.0\r\nItemName=Documents\r\nItemType=0\r\nExclude=*.tmp, *.bak\r\nInclude=*.*\r\n"
    "ExcludeFolders=-1\r\nDestination=0\r\nLastFolder=\r\nBackupType=0\r\nUseTimeStamp=-1\r\nCompression=1\r\n"
    "ProtectData=1\r\nBFPassword=secret\r\nZIPName=Documents.zip\r\nQuality=5\r\nIncremental=False\r\n"
    "Scheduler=-1\r\nDestCount=2\r\nRotationType=2\r\n</GENERAL>\r\n\r\n<TIMESTAMP>\r\nAccurancy=1\r\n"
    "TimeStampFormat=dd mmmm yyyy\r\nFormatIndex=2\r\nDeleteBackups=1\r\nKeepVersions=5\r\n</TIMESTAMP>\r\n\r\n"
    "<SCHEDULER>\r\nStartDate=2026-12-09\r\nStartTime=21:30:00\r\nRepeat=-1\r\nSAccurancy=1\r\nPeriod=mon,wed,fri\r\n"
    "RunOnStart=0\r\nRunOnEnd=0\r\n</SCHEDULER>\r\n\r\n<FILES>\r\n/home/user/Documents\r\n/home/user/notes.txt\r\n"
    "</FILES>\r\n\r\n<VERSIONS>\r\n</VERSIONS>\r\n\r\n<DEST1>\r\nType=1\r\nLocalFolder=/mnt/backup\r\n</DEST1>\r\n\r\n"
    "<DEST2>\r\nType=1\r\nLocalFolder=/media/usb/backup\r\n</DEST2>\r\n";

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: editor_gallery <output folder>\n");
    return 2;
  }
  const std::string out = argv[1];
  modLanguages::LoadDefaultMessages();
  // These are set to fixed values, so whatever the forms show from them is the same on every run.
  ProgramStart().ProgramTitle = "Quillon";
  ProgramStart().AppStartDate = "2026-12-09";
  ProgramStart().AppStartTime = "14:05:00";
  QuietHost host;
  bool ok = true;

  // Every page's fields are filled before the first picture, so each later page shows filled
  // values.
  frmWizard wizard(host);
  platform::Forms::Load(wizard);
  wizard.resize(640, 480);
  wizard.show();
  wizard.sources->StickIconOntoListView("/home/user/Documents");
  wizard.sources->StickIconOntoListView("/home/user/notes.txt");
  wizard.destinations->AppendRow(editor::FolderRow("/mnt/backup"));
  wizard.options->chkTimestamps->setChecked(true);
  wizard.options->optCompressionType[1]->setChecked(true);
  wizard.options->txtZIPName->setText("New_Item.zip");
  wizard.options->cmbProtection->setCurrentIndex(1);
  wizard.options->txtBFPassword->setText("secret");
  wizard.options->txtBFConfirmation->setText("secret");
  wizard.options->chkScheduler->setChecked(true);
  wizard.options->chkRepeat->setChecked(true);
  wizard.options->optRepeat[1]->setChecked(true);
  for (int i : {0, 4}) wizard.options->tvScheduleWeek->topLevelItem(i)->setCheckState(0, Qt::Checked);
  for (int step = 1; step <= 7; ++step) {
    // save is called before && ok, so every page is still saved after a failure.
    ok = save(wizard, out + "/wizard-" + std::to_string(step) + ".png") && ok;
    // Moves forward between pictures, six times for seven pages.
    if (step < 7) wizard.cmdNext_Click();
  }

  const std::string text = kSampleSet;
  const auto parsed = modGeneral::ParseSetText("Documents", text);
  // The set is placed in the host before frmSettings is built from that host.
  SetState& sets = host.loaded;
  sets.CurrentItem = parsed.set.item;
  sets.ProjectData = text;
  sets.globalfiles = parsed.set.files;
  sets.globalVersions = parsed.set.versions;
  frmSettings properties(host);
  platform::Forms::Load(properties);
  properties.resize(640, 480);
  properties.show();
  // One picture for each of the five tabs, selected in turn.
  for (int tab = 0; tab < 5; ++tab) {
    properties.TSMenu->setCurrentIndex(tab);
    ok = save(properties, out + "/properties-" + std::to_string(tab + 1) + ".png") && ok;
  }
  // Gives 1 when any picture could not be written, even though all of them were tried.
  return ok ? 0 : 1;
}

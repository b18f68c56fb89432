#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QLocale>
#include <gtest/gtest.h>

#include "common/test_set.h"
#include "engine/BackupRun.h"
#include "engine/MailDispatch.h"
#include "engine/RunState.h"
#include "engine/TimeStampName.h"
#include "engine/VersionRotation.h"
#include "cipher/modHEX.h"
#include "engine_support.h"
#include "foundation/AppState.h"
#include "foundation/SetFile.h"
#include "foundation/SetText.h"
#include "foundation/modRegistry.h"
#include "month_names.h"
#include "platform/Checkpoint.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/RegStore.h"

// Fixtures of the backup-run tests: a set written as the set file stores
// it, the shell's side of the run recorded, and checks with real peers.
namespace runtest {

using namespace enginetest;

inline const platform::DateTime kRunTime {2026, 12, 8, 21, 5, 0};

using testenv::Quote;

struct DestPlan {
  int type = 1;
  std::string folder;
};

struct SetPlan {
  std::string name = "Docs";
  std::vector<std::string> files;
  std::string include = "*.*";
  std::string exclude;
  int useTimeStamp = -1;
  int accuracy = 1;
  std::string pattern = "-yyyy_mm_dd-";
  int compression = 0;
  int protect = 0;
  std::string password = "s3cret pass";
  std::string zipName = "My Backup.zip";
  int rotation = 1;
  int currentDestination = 1;
  int deleteBackups = 0;
  int keep = 3;
  std::vector<DestPlan> dests;
};

inline std::string SetText(const SetPlan& s) {
  std::string t;
  auto line = [&t](const std::string& l) { t += l + "\r\n"; };
  line("<STATS>");
  line("CreationTime=2026-12-01 10:00:00");
  line("LastRunTime=");
  line("ItemType=0");
  line("Ran=0");
  line("ArchiveCount=0");
  line("Status=Never ran");
  line("CurrentDestination=" + std::to_string(s.currentDestination));
  line("</STATS>");
  line("");
  line("<GENERAL>");
  line("ItemName=" + s.name);
  line("Exclude=" + s.exclude);
  line("Include=" + s.include);
  line("LastFolder=");
  line("UseTimeStamp=" + std::to_string(s.useTimeStamp));
  line("Compression=" + std::to_string(s.compression));
  line("ProtectData=" + std::to_string(s.protect));
  line("BFPassword=" + s.password);
  line("ZIPName=" + s.zipName);
  line("DestCount=" + std::to_string(s.dests.size()));
  line("RotationType=" + std::to_string(s.rotation));
  line("Scheduler=0");
  line("</GENERAL>");
  line("");
  line("<TIMESTAMP>");
  line("Accurancy=" + std::to_string(s.accuracy));
  line("TimeStampFormat=" + s.pattern);
  line("FormatIndex=0");
  line("DeleteBackups=" + std::to_string(s.deleteBackups));
  line("KeepVersions=" + std::to_string(s.keep));
  line("</TIMESTAMP>");
  line("");
  line("<SCHEDULER>");
  line("StartDate=2026-12-01");
  line("StartTime=10:00:00");
  line("Repeat=0");
  line("SAccurancy=0");
  line("Period=1");
  line("RunOnStart=0");
  line("RunOnEnd=0");
  line("</SCHEDULER>");
  line("");
  line("<FILES>");
  for (const auto& f : s.files) line(f);
  line("</FILES>");
  line("");
  line("<VERSIONS>");
  line("</VERSIONS>");
  for (size_t i = 0; i < s.dests.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    line("");
    line("<DEST" + n + ">");
    line("Type=" + std::to_string(s.dests[i].type));
    if (s.dests[i].type == 1) line("LocalFolder=" + s.dests[i].folder);
    if (s.dests[i].type == 2) line("FTPHost=ftp.example");
    if (s.dests[i].type == 3) line("EmailID=someone@example.org");
    line("</DEST" + n + ">");
  }
  return t;
}

// The VERSIONS lines of a set text, newest first.
inline std::vector<std::string> VersionLines(const std::string& text) {
  std::vector<std::string> out;
  size_t open = text.find("<VERSIONS>\r\n");
  size_t close = text.find("</VERSIONS>");
  if (open == std::string::npos || close == std::string::npos) return out;
  size_t pos = open + 12;
  while (pos < close) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos || end > close) break;
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

inline std::string StoredStatus(const std::string& name) {
  return modGeneral::ExtractItem(modGeneral::ReadSetText(name), "Status");
}

// Installs the set as the loaded one and writes its set file.
inline void InstallSet(const SetPlan& s) {
  SetState& st = TestSet();
  BackupItem& item = st.CurrentItem;
  item = BackupItem {};
  item.ItemName = s.name;
  item.Include = s.include;
  item.Exclude = s.exclude;
  item.UseTimeStamp = static_cast<std::int16_t>(s.useTimeStamp);
  item.TimeStampInfo.Accurancy = static_cast<std::int16_t>(s.accuracy);
  item.TimeStampInfo.TimeStampFormat = s.pattern;
  item.TimeStampInfo.DeleteBackups = static_cast<std::int16_t>(s.deleteBackups);
  item.TimeStampInfo.KeepVersions = static_cast<std::int16_t>(s.keep);
  item.Compression = static_cast<std::int16_t>(s.compression);
  item.ProtectData = static_cast<std::int16_t>(s.protect);
  item.BFPassword = s.password;
  item.ZIPName = s.zipName;
  item.RotationType = static_cast<std::int16_t>(s.rotation);
  item.DestCount = static_cast<std::int16_t>(s.dests.size());
  for (size_t i = 0; i < s.dests.size(); ++i) {
    item.Destinations[i + 1].Type = static_cast<std::int16_t>(s.dests[i].type);
    item.Destinations[i + 1].LocalFolder = s.dests[i].folder;
    if (s.dests[i].type == 2) item.Destinations[i + 1].FTPHost = "ftp.example";
    if (s.dests[i].type == 3) item.Destinations[i + 1].EmailID = "someone@example.org";
  }
  st.CurrentDestination = static_cast<std::int16_t>(s.currentDestination);
  st.ProjectData = SetText(s);
  st.globalfiles = s.files;
  st.globalVersions = VersionArray({});
  std::string copy = st.ProjectData;
  modGeneral::SaveProject(s.name, copy);
}

// Destination `slot` of the installed set becomes the FTP server on
// 127.0.0.1:port, user "quillon", folder /bk.
inline void UseLocalFtp(int slot, int port, const std::string& password, bool passive = true) {
  DestinationInfo& d = TestSet().CurrentItem.Destinations[static_cast<size_t>(slot)];
  d.FTPHost = "127.0.0.1";
  d.FTPPort = std::to_string(port);
  d.FTPUser = "quillon";
  d.FTPPass = password;
  d.FTPFolder = "/bk";
  d.FTPPassive = passive ? -1 : 0;
}

// The same server in the set's file, where a rotation reads it: the
// installed set's only FTP destination (as UseLocalFtp sets it in memory).
inline void SaveLocalFtp() {
  const DestinationInfo& d = TestSet().CurrentItem.Destinations[1];
  const std::string file = modGeneral::SetFilePath(TestSet().CurrentItem.ItemName);
  std::string text = testenv::ReadFile(file);
  const std::string host = "FTPHost=ftp.example";
  ASSERT_NE(text.find(host), std::string::npos);
  text.replace(text.find(host), host.size(),
               "FTPHost=" + d.FTPHost + "\r\nFTPPort=" + d.FTPPort + "\r\nFTPUser=" + d.FTPUser +
                   "\r\nFTPPass=" + modRegistry::ToggleCharHighBit(std::string(d.FTPPass)) +
                   "\r\nFTPFolder=" + d.FTPFolder + "\r\nFTPPassive=" + (d.FTPPassive ? "True" : "False"));
  testenv::WriteFile(file, text);
}

class RecordingRows : public modGeneral::SetRowView {
 public:
  bool HasSelectedRow() const override { return true; }
  void SetColumn(int column, const std::string& text) override { columns[column] = text; }
  void ClearFileView() override {}
  void AddFileLine(const std::string&) override {}
  void RedrawFileView() override {}
  std::map<int, std::string> columns;
};

// The shell's side, listening to a run's state as the shell does: the
// selected row shows what the run recorded; LoadBackup reads the set file
// back and rotates as the catalogue does.
class FakeShell {
 public:
  FakeShell() = default;
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  void Listen(const engine::RunState& state) {
    QObject::connect(&state, &engine::RunState::recorded, &m_receiver,
                     [this](const SetState& set, const std::string& status, const std::string& duration, bool red) {
                       if (!selected.empty() && selected != set.CurrentItem.ItemName) return;
                       modGeneral::UpdateBackupSetRow(rows, set, status, duration);
                       if (!red) return;
                       rowStatus = status;
                       rowColour = 255;
                     });
    QObject::connect(&state, &engine::RunState::ended, &m_receiver,
                     [this](const std::string& name, bool, const std::string&) { SetRecorded(name); });
    QObject::connect(&state, &engine::RunState::finished, &m_receiver, [this] { ++runFinished; });
  }

  // As the shell does after a run: the set the test installed is read again
  // from its file, and the rotation job the queue would start next runs.
  void SetRecorded(const std::string& name) {
    ++loads;
    recorded.push_back(name);
    reload(name);
    if (rotateAfterRun) {
      engine::RotateSetVersions(name);
      reload(name);
    }
  }
  static void reload(const std::string& name) {
    SetState& s = TestSet();
    if (s.CurrentItem.ItemName != name) return;
    s.ProjectData = modGeneral::ReadSetText(name);
    s.globalVersions = VersionArray(VersionLines(s.ProjectData));
    s.CurrentDestination =
        static_cast<std::int16_t>(std::atoi(modGeneral::ExtractItem(s.ProjectData, "CurrentDestination").c_str()));
    s.CurrentItem.LastFolder = modGeneral::ExtractItem(s.ProjectData, "LastFolder");
  }

  RecordingRows rows;
  std::string selected;  // the selected row's set; "" any set
  std::string rowStatus;
  int rowColour = 0;
  int loads = 0;
  std::vector<std::string> recorded;  // the sets each run said it recorded
  bool rotateAfterRun = true;
  int runFinished = 0;

 private:
  QObject m_receiver;  // the connections end with the shell
};

class RecordingSink : public engine::RunStatusSink {
 public:
  // Records the counts and the uploads the run's state announces.
  void Listen(const engine::RunState& state) {
    QObject::connect(&state, &engine::RunState::countsChanged, &m_receiver, [this, &state](const engine::RunCounts& c) {
      counts.push_back({c.filesDone, c.files, c.bytesDone, c.bytes});
      phasedCounts.push_back({state.Phase(), state.Destination(), counts.back()});
    });
    QObject::connect(&state, &engine::RunState::phaseChanged, &m_receiver,
                     [this](engine::RunPhase p) { phases.push_back(p); });
    QObject::connect(&state, &engine::RunState::uploadChanged, &m_receiver,
                     [this](qint64 done, qint64 total) { ShowUploadSpeed(done, total); });
  }
  void ShowStatus(const std::string& text) override {
    status = text;
    statuses.push_back(text);
  }
  struct Counts {
    std::size_t done, files;
    std::int64_t bytesDone, bytes;
    bool operator==(const Counts&) const = default;
  };
  void ShowUploadSpeed(std::int64_t done, std::int64_t total) {
    uploads.emplace_back(done, total);
    if (onUpload) onUpload(done, total);
  }
  bool Paused() const override {
    if (paused) ++pausedAnswers;
    return paused;
  }
  void ShowFtpError(std::int32_t code, const std::string& text) override {
    ftpErrors.push_back(std::to_string(code) + " " + text);
  }
  void FtpConnecting(bool on) override { connecting.push_back(on); }
  void MailFinished(bool sent, const std::string& reason) override {
    mailEnds.push_back(sent ? std::string("sent") : "not sent: " + reason);
  }
  // The loaded language's texts, as the run window answers them.
  std::string Translation(const std::string& key) const override {
    const auto it = translations.find(key);
    return it == translations.end() ? std::string() : it->second;
  }
  std::map<std::string, std::string> translations;
  std::vector<std::string> statuses;
  std::vector<Counts> counts;
  std::vector<engine::RunPhase> phases;
  // Each count with the phase and the destination it was given in.
  struct PhasedCounts {
    engine::RunPhase phase;
    int destination;
    Counts counts;
  };
  std::vector<PhasedCounts> phasedCounts;
  std::vector<std::pair<std::int64_t, std::int64_t>> uploads;
  std::vector<std::string> ftpErrors;
  std::vector<bool> connecting;
  std::vector<std::string> mailEnds;
  void ShowLabel(const std::string& text) override { label = text; }
  void SetStatusColour(int rgb) override { colour = rgb; }
  void FirstCountdownStep() override { ++countdowns; }
  void ShowOutcome(bool ok, const std::string& text) override {
    outcomeOK = ok;
    outcome = text;
  }
  void Logged(const std::string& line) override {
    lines.push_back(line);
    if (onLog) onLog(line);
  }
  std::string status, label;
  std::string outcome;  // "" until the run ends
  bool outcomeOK = false;
  int colour = 0;
  int countdowns = 0;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> onLog;
  std::function<void(std::int64_t, std::int64_t)> onUpload;
  bool paused = false;  // what the window's Pause would say
  mutable int pausedAnswers = 0;  // how often the run was told it is paused

  RecordingSink() = default;
  // A fresh recorder in place of this one's records; it keeps listening.
  RecordingSink& operator=(const RecordingSink& other) {
    if (this == &other) return *this;
    statuses = other.statuses;
    counts = other.counts;
    phases = other.phases;
    phasedCounts = other.phasedCounts;
    uploads = other.uploads;
    ftpErrors = other.ftpErrors;
    connecting = other.connecting;
    mailEnds = other.mailEnds;
    status = other.status;
    label = other.label;
    outcome = other.outcome;
    outcomeOK = other.outcomeOK;
    colour = other.colour;
    countdowns = other.countdowns;
    lines = other.lines;
    onLog = other.onLog;
    onUpload = other.onUpload;
    paused = other.paused;
    pausedAnswers = other.pausedAnswers;
    return *this;
  }

 private:
  QObject m_receiver;  // the connections end with the recorder
};

// A mail dispatch that is told what to answer.
class ScriptedMail : public engine::MailDispatch {
 public:
  std::string UnavailableReason() const override { return unavailable; }
  void Start(int number, const DestinationInfo& destination, const std::vector<std::string>& attachments) override {
    started = number;
    to = destination.EmailID;
    this->attachments = attachments;
    for (const auto& a : attachments) attachmentsExisted.push_back(testenv::Exists(a));
    done = finishes;
  }
  void Abort() override { aborted = true; }
  bool Done() const override { return done; }
  bool Sent() const override { return sends; }
  platform::Failure Reason() const override { return reason; }

  std::string unavailable;  // none: mail is set up
  bool finishes = true;
  bool sends = true;
  platform::Failure reason;
  int started = 0;
  std::string to;  // the recipient the run handed over
  bool done = false;
  bool aborted = false;
  std::vector<std::string> attachments;
  std::vector<bool> attachmentsExisted;
};

using testfs::FilesBelow;

// A fresh program state, the clock at the fixture time, English month names.
class RunFixture : public testing::Test {
 protected:
  void SetUp() override {
    FreshState();
    // No settings of an earlier case (a mail server, a port) reach this one.
    platform::fileops::RemoveTree(platform::ProgramFolder() + "/settings");
    platform::fileops::RemoveFile(platform::RegStore::MachineHivePath());
    platform::SetNow(kRunTime);
    m_months.emplace();
    m_base = testenv::MakeScratchFolder("run");
    m_src = m_base + "/src/Docs";
    MakeTree();
    m_snapshot = Snapshot();
  }
  void TearDown() override {
    m_months.reset();
    platform::fileops::RemoveTree(platform::ProgramFolder() + "/tmp");
  }

  // The user's files: a report with their own report.doc.zip beside it, and
  // two names that differ in case only.
  void MakeTree() {
    for (const auto& d : {m_base + "/src", m_src, m_src + "/sub"}) ::mkdir(d.c_str(), 0700);
    std::string report;
    for (int i = 0; i < 2000; ++i) report += "line " + std::to_string(i) + " of the report\n";
    testenv::WriteFile(m_src + "/report.doc", report);
    testenv::WriteFile(m_src + "/report.doc.zip", "the user's own archive, not ours");
    testenv::WriteFile(m_src + "/A.txt", "upper case name");
    testenv::WriteFile(m_src + "/a.txt", "lower case name");
    std::string bin;
    for (int i = 0; i < 25600; ++i) bin += static_cast<char>(i % 256);
    testenv::WriteFile(m_src + "/sub/deep.bin", bin);
  }

  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& f : FilesBelow(m_src)) out[f] = testenv::ReadFile(m_src + "/" + f);
    return out;
  }

  std::string Dest(const std::string& name) {
    std::string d = m_base + "/" + name;
    ::mkdir(d.c_str(), 0700);
    return d;
  }

  // The set "Docs" of the user's files (the fixture's tree), stored with its
  // defaults (dated version folders, no packing, no cipher), delivered to
  // these destinations.
  SetPlan SetTo(std::vector<DestPlan> dests) {
    SetPlan s;
    s.files = {m_src};
    s.dests = std::move(dests);
    return s;
  }
  // ... to the folder `dest`.
  SetPlan BasicSet(const std::string& dest) { return SetTo({{destFolder, dest}}); }
  // ... to one FTP server, whose settings the case gives (UseLocalFtp).
  SetPlan FtpSet() { return SetTo({{destFtp, ""}}); }
  // ... in one mail, through the mail settings the case gives.
  SetPlan MailSet() { return SetTo({{destEmail, ""}}); }

  // The shell and the recorder listen to the run's state.
  void Listen(engine::BackupRun& run) {
    shell.Listen(run.State());
    sink.Listen(run.State());
  }

  // One run of the installed set.
  void Run(engine::MailDispatch* mail = nullptr) {
    engine::BackupRun run(sink, mail);
    run.SetDeadlines(ftpDeadlines);
    Listen(run);
    running = &run;
    run.RunBackup(TestSet());
    running = nullptr;
    lastPauseHeld = run.Control().Pause().Held();
    lastRunCancelled = run.Control().Cancelled();
    lastStatusText = run.StatusText();
    lastRunOK = run.RunOK();
    lastCopyErrors = run.CopyErrors();
  }

  std::vector<std::string> TmpEntries() const { return Names(platform::ProgramFolder() + "/tmp"); }

  // The user's Cancel of the run under way (Run's); none after it ended.
  void CancelRun() {
    if (running) running->Control().Cancel();
  }
  bool RunCancelled() const { return running && running->Control().Cancelled(); }
  // Whether the run under way (Run's) holds its pause gate.
  bool RunHeld() const { return running && running->Control().Pause().Held(); }
  engine::BackupRun* running = nullptr;
  // How long the runs' FTP deliveries wait.
  engine::FtpDeadlines ftpDeadlines;
  // A silent server given up after `ticks` ticks of `tick` per attempt.
  void FtpWatchdog(int ticks, std::chrono::milliseconds tick) {
    ftpDeadlines.watchdogTicks = ticks;
    ftpDeadlines.watchdogTick = tick;
  }
  bool lastPauseHeld = false;     // the last run's gate was left held at its end
  bool lastRunCancelled = false;  // the last run's control was cancelled at its end

  FakeShell shell;
  RecordingSink sink;
  std::string m_base;
  std::string m_src;
  std::map<std::string, std::string> m_snapshot;
  std::optional<timestamptest::EnglishMonthNames> m_months;  // from SetUp to TearDown
  std::string lastStatusText;
  std::string lastCopyErrors;
  bool lastRunOK = false;
};

// The folder `version`, the set's own version of the same name, set aside
// by the run: the new version's rename to that name is refused, the old
// one's name given back is not (the fault goes at the second rename after
// the aside: the name given back). The case removes the hook.
inline void RefuseTheNewVersionsName(const std::string& version) {
  auto renames = std::make_shared<int>(-1);
  platform::SetCheckpointHook([version, renames](const char* step) {
    if (std::string(step) == "set-aside") {
      platform::fileops::InjectFault("rename", version, EIO);
      *renames = 0;
    } else if (std::string(step) == "renaming" && *renames >= 0 && ++*renames == 2) {
      platform::fileops::ClearFaults();
    }
  });
}

// Run n's sources below `tree` (a.txt, sub/b.txt), lengths of their own:
// a line on another run's data is caught by its size as well as its bytes.
inline std::map<std::string, std::string> WriteRunSources(const std::string& tree, int n) {
  std::map<std::string, std::string> c;
  c[tree + "/a.txt"] = "source of run " + std::to_string(n) + "\n" + std::string(static_cast<size_t>(n) * 37, 'a');
  c[tree + "/sub/b.txt"] = std::string(static_cast<size_t>(n) * 11 + 5, 'b');
  ::mkdir((tree + "/sub").c_str(), 0700);
  for (const auto& [path, data] : c) testenv::WriteFile(path, data);
  return c;
}

// The bytes of a tree's files, all together.
inline std::int64_t TotalBytes(const std::map<std::string, std::string>& files) {
  std::int64_t n = 0;
  for (const auto& [path, data] : files) n += static_cast<std::int64_t>(data.size());
  return n;
}

// A run fixture whose cases set checkpoint hooks, injected faults or the
// cancel flag: each is cleared before the next case.
class HookedRunFixture : public RunFixture {
 protected:
  void TearDown() override {
    platform::SetCheckpointHook({});
    platform::fileops::ClearFaults();
    RunFixture::TearDown();
  }
};

// A state copied back gives every copy in the destination a new change
// time, which its lists and the journal's records cannot have recorded:
// they are made to prove by lengths, as those of earlier builds do (a
// list row ends in " @<when>", a record's own file is "ownfile
// <length>@<when> <path>").
inline void ForgetWhenWritten(const std::string& programFolder) {
  const std::string versions = programFolder + "/data/versions";
  for (const std::string& f : testfs::FilesBelow(versions)) {
    const std::string path = versions + "/" + f;
    const bool record = f.size() > 5 && f.compare(f.size() - 5, 5, ".step") == 0;
    std::string text = testenv::ReadFile(path), out;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string row = text.substr(at, end - at);
      at = end;
      if (record && row.rfind("ownfile ", 0) == 0) {
        const size_t mark = row.find('@'), cut = row.find(' ', 8);
        if (mark < cut) row.erase(mark, cut - mark);
      } else if (const size_t stamp = row.find(" @"); !record && stamp != std::string::npos) {
        row.erase(stamp, row.find_first_of("\r\n", stamp) - stamp);
      }
      out += row;
    }
    if (out != text) testenv::WriteFile(path, out);
  }
}

}  // namespace runtest

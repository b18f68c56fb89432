#include <cerrno>
#include <chrono>
#include <string>

#include <QCoreApplication>
#include <QMetaObject>
#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/testenv.h"
#include "common/writer_gate.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/SetFile.h"
#include "foundation/SetText.h"
#include "platform/FileOps.h"
#include "platform/PumpUntil.h"
#include "set_fixture.h"

using namespace modGeneral;
namespace fo = platform::fileops;
using namespace std::chrono_literals;

namespace {

const std::string kFixtures = QUILLON_FIXTURES;

class SetWriter : public settest::SetCase {
 protected:
  void SetUp() override {
    SetCase::SetUp();
    m_base = testenv::ReadFile(kFixtures + "/new-empty.sbd");
    fo::WriteWhole(SetFilePath("Docs"), m_base, 0600);
  }

  // The set text as a run that delivered to `folder` left it.
  std::string ranTo(const std::string& folder) const {
    return AddVersion(ReplaceValue(m_base, "LastFolder", folder), lineFor(folder), {});
  }
  static std::string lineFor(const std::string& folder) {
    BackupItem item;
    item.ZIPName = "Docs.zip";
    item.ActiveDestination.Type = destFolder;
    item.ActiveDestination.LocalFolder = folder;
    return LanVersionLine(item, {2026, 12, 9, 10, 0, 0}, 2048);
  }

  // Runs `event` from the event loop, once the caller pumps.
  template <class Event>
  static void post(Event event) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), event, Qt::QueuedConnection);
  }

  std::string m_base;
};

}  // namespace

// Two runs that started from the same file record one after the other; the
// second asks while the first one's write is held. Each merge reads the
// file only once the merge before it is written, so both versions land.
TEST_F(SetWriter, TwoMergesQueuedBackToBackBothLand) {
  const std::string path = SetFilePath("Docs");
  const std::string first = ranTo("/first");
  const std::string second = ReplaceValue(ranTo("/second"), "Status", "Success");
  writergate::Gate gate(path);
  bool secondSaved = false;
  std::string whySecond = "never asked";
  post([&] {
    if (!platform::pumpUntil([&] { return gate.Waiting(); }, testenv::Patience())) return;
    // Let the first write go only once the second merge is queued.
    post([&] { gate.Release(); });
    const platform::Failure f = SaveRunRecords("Docs", m_base, second);
    whySecond = f.what;
    secondSaved = !f.failed();
  });
  const platform::Failure whyFirst = SaveRunRecords("Docs", m_base, first);
  EXPECT_FALSE(whyFirst.failed()) << whyFirst.what;
  EXPECT_TRUE(secondSaved) << whySecond;
  EXPECT_FALSE(gate.TimedOut());
  const std::string saved = ReadSetText("Docs");
  EXPECT_NE(saved.find(lineFor("/first") + "\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<VERSIONS>\r\n" + lineFor("/second") + "\r\n"), std::string::npos) << "newest on top\n"
                                                                                           << saved;
  EXPECT_EQ(ExtractItem(saved, "Status"), "Success");
  EXPECT_EQ(ExtractItem(saved, "LastFolder"), "/second");
}

// While a save is held on the writer the window's thread goes on handling
// events, and a read of the file meanwhile waits for the save: it sees the
// new text, never the old.
TEST_F(SetWriter, TheWindowAnswersWhileASaveIsHeldAndReadersSeeWhatWasQueued) {
  const std::string edited = ReplaceValue(m_base, "Exclude", "*.tmp");
  writergate::Gate gate(SetFilePath("Docs"));
  bool handledWhileHeld = false;
  std::string readMeanwhile;
  post([&] {
    handledWhileHeld = platform::pumpUntil([&] { return gate.Waiting(); }, testenv::Patience());
    post([&] { gate.Release(); });
    readMeanwhile = ReadSetText("Docs");
  });
  std::string text = edited;
  const platform::Failure why = SaveProject("Docs", text);
  EXPECT_FALSE(why.failed()) << why.what;
  EXPECT_TRUE(handledWhileHeld) << "no event ran while the save was held";
  EXPECT_EQ(readMeanwhile, edited);
  EXPECT_EQ(testenv::ReadFile(SetFilePath("Docs") + ".bak"), m_base);
}

// A merge whose write fails keeps the file as it was and says why, with the
// system's word; the writer goes on with the next save.
TEST_F(SetWriter, AMergeThatCannotBeWrittenKeepsTheFileAndNamesTheCause) {
  struct Case {
    const char* op;
    int err;
    const char* word;
  };
  for (const Case& c : {Case {"fsync", EIO, "Input/output error"}, Case {"write", ENOSPC, "No space left on device"},
                        Case {"rename", EROFS, "Read-only file system"}}) {
    SCOPED_TRACE(c.op);
    fo::InjectFault(c.op, SetFilePath("Docs"), c.err);
    const platform::Failure why = SaveRunRecords("Docs", m_base, ranTo("/lost"));
    EXPECT_TRUE(why.failed());
    fo::ClearFaults();
    EXPECT_NE(why.what.find(c.word), std::string::npos) << why.what;
    EXPECT_EQ(testenv::ReadFile(SetFilePath("Docs")), m_base);
  }
  const platform::Failure why = SaveRunRecords("Docs", m_base, ranTo("/kept"));
  EXPECT_FALSE(why.failed()) << why.what;
  EXPECT_NE(ReadSetText("Docs").find(lineFor("/kept")), std::string::npos);
}

// A step of the merge that fails on the writer's thread is reported on the
// window's thread, as the same step failing there is; the rest is saved.
TEST_F(SetWriter, AMergeStepThatFailsIsReportedByTheWindowsThread) {
  std::string noVersions = m_base.substr(0, m_base.find("<VERSIONS>"));
  fo::WriteWhole(SetFilePath("Docs"), noVersions, 0600);
  const platform::Failure why = SaveRunRecords("Docs", m_base, ReplaceValue(ranTo("/a"), "Status", "Success"));
  EXPECT_FALSE(why.failed()) << why.what;
  EXPECT_NE(LastErrorReport().find("modGeneral.AddVersion"), std::string::npos) << LastErrorReport();
  const std::string saved = ReadSetText("Docs");
  EXPECT_EQ(ExtractItem(saved, "Status"), "Success");
  EXPECT_EQ(saved.find("LAN|"), std::string::npos);
}

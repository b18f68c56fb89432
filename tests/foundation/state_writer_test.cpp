// The small state files besides the set files: a version's file list, written
// on the set writer, whose writes leave the window's thread answering while
// readers see what was queued last; a settings hive and the language list,
// written at once on the caller's thread. A failed write of any reaches its
// caller with the file and the system's word.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/testenv.h"
#include "common/writer_gate.h"
#include "foundation/BackupItem.h"
#include "foundation/SetText.h"
#include "foundation/VersionLines.h"
#include "foundation/modLanguages.h"
#include "platform/FileOps.h"
#include "platform/PumpUntil.h"
#include "platform/RegStore.h"
#include "platform/SerialWriter.h"

namespace fo = platform::fileops;
using namespace std::chrono_literals;

namespace {

// One kind of file: where it lies, a write that waits for its answer (""
// or "<path>: <the system's word>"), and a read of what it holds.
struct Kind {
  const char* name;
  std::function<std::string()> path;
  std::function<std::string(const std::string& text)> write;
  std::function<std::string()> read;
  bool onWriter = false;  // written on the set writer, the caller waiting
};

std::string lineOfVersion() {
  BackupItem item;
  item.ZIPName = "Docs.zip";
  item.ActiveDestination.Type = destFolder;
  item.ActiveDestination.LocalFolder = "/backups/docs";
  return modGeneral::LanVersionLine(item, {2026, 12, 9, 10, 0, 0}, 2048);
}

std::string said(const platform::Failure& f) {
  return f.failed() ? f.path + ": " + (f.err ? std::strerror(f.err) : f.what) : std::string();
}

std::vector<Kind> kinds() {
  return {
      {"version list", [] { return modGeneral::VersionListPath(lineOfVersion()); },
       [](const std::string& text) { return said(modGeneral::WriteVersionList(lineOfVersion(), text)); },
       [] {
         std::string text;
         modGeneral::ReadVersionList(modGeneral::VersionListPath(lineOfVersion()), text);
         return text;
       },
       true},
      {"settings hive", [] { return platform::RegStore::UserSettingsHivePath(); },
       [](const std::string& text) -> std::string {
         platform::RegStore store(platform::RegStore::UserSettingsHivePath());
         if (store.SetString("Quillon\\Settings", "Language", text) == platform::kRegOk) return {};
         return store.Path() + ": " + store.LastErrorText();
       },
       [] {
         platform::RegValue v;
         platform::RegStore(platform::RegStore::UserSettingsHivePath()).QueryValue("Quillon\\Settings", "Language", v);
         return v.data;
       }},
      {"language list", [] { return modLanguages::TranslationFile(); },
       [](const std::string& text) {
         return said(platform::WriteWholeAwaited(modLanguages::TranslationFile(), text, 0600));
       },
       [] { return modLanguages::ReadTranslationFile().value_or(""); }},
  };
}

// Runs `event` from the event loop, once the caller pumps.
template <class Event>
void post(Event event) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), event, Qt::QueuedConnection);
}

}  // namespace

// While a write is held on the writer the window's thread goes on handling
// events, and a read of the file meanwhile waits for it: it sees the new
// text, never the old.
TEST(StateWriter, TheWindowAnswersWhileAWriteIsHeldAndReadersSeeIt) {
  for (const Kind& k : kinds()) {
    if (!k.onWriter) continue;
    SCOPED_TRACE(k.name);
    ASSERT_EQ(k.write("old"), "");
    writergate::Gate gate(k.path());
    bool handledWhileHeld = false;
    std::string readMeanwhile;
    post([&] {
      handledWhileHeld = platform::pumpUntil([&] { return gate.Waiting(); }, testenv::Patience());
      post([&] { gate.Release(); });
      readMeanwhile = k.read();
    });
    EXPECT_EQ(k.write("new"), "");
    EXPECT_TRUE(handledWhileHeld) << "no event ran while the write was held";
    EXPECT_FALSE(gate.TimedOut());
    EXPECT_EQ(readMeanwhile, "new");
    EXPECT_EQ(k.read(), "new");
  }
}

// A second write asked for while the first is held lands after it: the
// second wins.
TEST(StateWriter, TwoWritesBackToBackTheSecondWins) {
  for (const Kind& k : kinds()) {
    if (!k.onWriter) continue;
    SCOPED_TRACE(k.name);
    writergate::Gate gate(k.path());
    std::string second = "never asked";
    post([&] {
      if (!platform::pumpUntil([&] { return gate.Waiting(); }, testenv::Patience())) return;
      post([&] { gate.Release(); });
      second = k.write("second");
    });
    EXPECT_EQ(k.write("first"), "");
    EXPECT_EQ(second, "");
    EXPECT_EQ(k.read(), "second");
  }
}

// A write whose flush, rename or data fails keeps the file as it was (a
// version list goes: an old list would describe another archive) and says
// which file and why; the next write goes through.
TEST(StateWriter, AFailedWriteNamesTheFileAndTheCause) {
  struct Fault {
    const char* op;
    int err;
  } faults[] = {{"fsync", EIO}, {"rename", EROFS}, {"write", ENOSPC}};
  for (const Kind& k : kinds()) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(k.name) + ", " + f.op);
      ASSERT_EQ(k.write("kept"), "");
      fo::InjectFault(f.op, k.path(), f.err);
      EXPECT_EQ(k.write("lost"), k.path() + ": " + std::strerror(f.err));
      fo::ClearFaults();
      EXPECT_EQ(k.read(), std::string(k.name) == "version list" ? "" : "kept");
      EXPECT_EQ(k.write("after"), "");
      EXPECT_EQ(k.read(), "after");
    }
  }
}

// A version list written or removed without waiting is still in order with
// the writes before it, and a read sees the last of them.
TEST(StateWriter, VersionListsQueuedWithoutWaitingKeepTheirOrder) {
  const std::string line = lineOfVersion();
  const std::string path = modGeneral::VersionListPath(line);
  writergate::Gate gate(path);
  modGeneral::QueueVersionList(line, "/a\r\n");
  modGeneral::QueueVersionList(line, "/b\r\n");
  std::string text;
  post([&] { gate.Release(); });
  ASSERT_EQ(modGeneral::ReadVersionList(path, text), 0);
  EXPECT_EQ(text, "/b\r\n");
  modGeneral::RemoveVersionList(line);
  EXPECT_EQ(modGeneral::ReadVersionList(path, text), ENOENT);
  modGeneral::QueueVersionList(line, "/c\r\n");
  ASSERT_EQ(modGeneral::ReadVersionList(path, text), 0);
  EXPECT_EQ(text, "/c\r\n");
  EXPECT_FALSE(gate.TimedOut());
}

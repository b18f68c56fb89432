// One destination on its own, without a run: the object answers its outcome
// and reason, and stops through the run it was given.
#include <sys/stat.h>

#include <cerrno>

#include <chrono>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "engine/BackupRun.h"
#include "engine/Destination.h"
#include "foundation/VersionLines.h"
#include "engine/FolderDestination.h"
#include "engine/FtpDestination.h"
#include "engine/MailDestination.h"
#include "engine/MailDispatch.h"
#include "engine/RunLists.h"
#include "engine_support.h"
#include "run_support.h"

using namespace enginetest;

namespace {

// The stop a destination asks its run for.
struct Stopped {
  // The failure's text, or empty when the stop comes from a Cancel, since CheckCancel throws a
  // default Stopped.
  std::string reason;
  // The failure as the destination gave it, so tests can check its path, errno and side after
  // catching the stop.
  platform::Failure failure;
};

// The run a destination delivers for, recorded.
class RunStandIn : public engine::DeliveryRun {
 public:
  SetState set;
  engine::RunStatusSink sink;
  engine::RunState state;
  engine::RunFiles files;
  runtest::ScriptedMail mail;
  // Stays -1 until the destination reports the whole upload size, so the test can see whether it
  // was ever set.
  std::int64_t uploadWhole = -1;
  // Stays -1 until the destination stores a size; the folder test expects 11 here, the bytes of
  // both listed files.
  std::int64_t storedSize = -1;
  std::vector<std::string> logged;
  std::string copyErrors;

  SetState& Set() override { return set; }
  engine::RunStatusSink& Sink() override { return sink; }
  engine::RunState& State() override { return state; }
  const engine::RunFiles& Files() const override { return files; }
  engine::MailDispatch& Mail() override { return mail; }
  void SetUploadWhole(std::int64_t bytes) override { uploadWhole = bytes; }
  std::int64_t StoredSize() const override { return storedSize; }
  void SetStoredSize(std::int64_t bytes) override { storedSize = bytes; }
  // Each line is kept and then passed to onLog, which lets a test act in the middle of a delivery,
  // such as cancelling at the first "Backing Up: " line.
  void Log(const std::string& text) override {
    logged.push_back(text);
    if (onLog) onLog(text);
  }
  void Status(const std::string&) override {}
  void Pump() override {}
  platform::RunControl& Control() override { return control; }
  modZip::ZipRun Packing() override { return {&control.Pause(), {}, nullptr}; }
  const engine::FtpDeadlines& Deadlines() const override { return deadlines; }
  engine::FtpDeadlines deadlines;
  // A Cancel leaves Deliver as a thrown Stopped with no reason and a default failure.
  void CheckCancel() override {
    if (control.Cancelled()) throw Stopped {};
  }
  // Never returns: the failure's text becomes the reason and the failure goes along whole, so a
  // stopped delivery is caught outside Deliver.
  [[noreturn]] void Stop(const platform::Failure& failure) override { throw Stopped {failure.what, failure}; }
  // Reports are appended with nothing between them.
  void NoteCopyError(const std::string& text) override { copyErrors += text; }
  // Saves the set under the current item's name. Success returns a default Failure; a failure gets
  // the set file's path, so a destination that could not save names the set file, as the "Docs"
  // test expects.
  platform::Failure SaveRecords() override {
    std::string text = set.ProjectData;
    platform::Failure why = modGeneral::SaveProject(set.CurrentItem.ItemName, text);
    if (!why.failed()) return {};
    why.path = modGeneral::SetFilePath(set.CurrentItem.ItemName);
    return why;
  }
  void NoteUnreadable(const std::string& path, const std::string& reason) override {
    // Kept as "path: reason", one entry per report.
    unreadable.push_back(path + ": " + reason);
  }
  std::vector<std::string> unreadable;

  std::function<void(const std::string&)> onLog;
  // The run's Cancel.
  platform::RunControl control;
};

class DestinationObject : public ::testing::Test {
 protected:
  // Builds two source files of 5 and 6 bytes and a list that names both by full path. An ASSERT
  // here ends the setup, and the test's body then does not run.
  void SetUp() override {
    FreshState();
    scratch = testenv::MakeScratchFolder("dest");
    source = scratch + "/src";
    testfs::MakeFile(source + "/a.txt", "alpha");
    testfs::MakeFile(source + "/sub/b.txt", "bravo!");
    run.files.runFolder = scratch + "/run";
    // The run folder must exist before the list is written into it.
    ASSERT_EQ(platform::fileops::MakeFolder(run.files.runFolder, 0700), 0);
    run.files.list = run.files.runFolder + "/files.lst";
    engine::ListWriter list(run.files.list);
    for (const char* name : {"/a.txt", "/sub/b.txt"}) list.Line(source + name);
    ASSERT_TRUE(list.Close());
    // These counts are set by hand and must match the list: 2 files, "alpha" (5) plus "bravo!" (6)
    // gives 11 bytes.
    run.files.listCount = 2;
    run.files.listBytes = 11;
    run.files.startedAt = std::chrono::system_clock::now();
    // SaveRecords saves under this name, and slot 1 is the only slot the tests fill.
    run.set.CurrentItem.ItemName = "Docs";
    run.set.CurrentItem.DestCount = 1;
  }

  // Only slot 1 is written. The folder and the address are set whatever the type, so one call
  // serves any kind.
  void UseSlot(int type, const std::string& folder = "") {
    run.set.CurrentItem.Destinations[1].Type = static_cast<std::int16_t>(type);
    run.set.CurrentItem.Destinations[1].LocalFolder = folder;
    run.set.CurrentItem.Destinations[1].EmailID = "owner@receiver.test";
  }

  std::string scratch;
  std::string source;
  RunStandIn run;
};

// The slot's kind picks the deliverer; none for a slot out of range or of
// no known kind.
TEST_F(DestinationObject, EachSlotTypeGetsItsOwnKind) {
  struct Case {
    int number;
    int type;
    const std::type_info* made;  // null: none is made
  };
  // Slot numbers 0 and kMaxDestinations + 1 are out of range, and type 7 is not a known kind.
  const Case cases[] = {
      {1, destFolder, &typeid(engine::FolderDestination)},
      {1, destFtp, &typeid(engine::FtpDestination)},
      {1, destEmail, &typeid(engine::MailDestination)},
      {1, destUnused, nullptr},
      {1, 7, nullptr},
      {0, destFolder, nullptr},
      {kMaxDestinations + 1, destFolder, nullptr},
  };
  for (const Case& c : cases) {
    // Every slot gets the case's type, so a slot number out of range cannot pass just because a
    // neighbouring slot is unused.
    for (DestinationInfo& d : run.set.CurrentItem.Destinations) d.Type = static_cast<std::int16_t>(c.type);
    auto made = engine::MakeDestination(run, c.number);
    // Whether an object was made is checked first; the type is compared only when one exists.
    ASSERT_EQ(made != nullptr, c.made != nullptr) << c.number << " " << c.type;
    if (made) {
      // typeid on a reference to a polymorphic object gives its dynamic type, so the concrete
      // deliverer is compared.
      const engine::Destination& object = *made;
      EXPECT_EQ(typeid(object), *c.made) << c.type;
    }
  }
}

TEST_F(DestinationObject, AFolderTakesTheFilesUnderTheVersionNameAndTellsWhatItStored) {
  const std::string dest = scratch + "/dest";
  UseSlot(destFolder, dest);
  run.files.timeStampFolder = "v1";
  auto folder = engine::MakeDestination(run, 1);
  const engine::Delivery done = folder->Deliver();
  EXPECT_TRUE(done.ok) << done.Reason();
  EXPECT_EQ(done.Reason(), "");
  EXPECT_EQ(testenv::ReadFile(dest + "/v1" + source + "/sub/b.txt"), "bravo!");
  // Only v1 remains, so the working folder the copies were made in did not stay beside it.
  EXPECT_EQ(Names(dest), std::vector<std::string> {"v1"}) << "no working folder is left beside it";
  EXPECT_EQ(run.storedSize, 11);
  EXPECT_EQ(folder->StoredSizes().at(source + "/a.txt"), 5);
  EXPECT_EQ(folder->StoredSizes().at(source + "/sub/b.txt"), 6);
  // rfind from position 0 returning 0 is a prefix test: the version line starts with the kind and
  // the versioned folder.
  EXPECT_EQ(folder->VersionLine(run.set.CurrentItem, {2026, 12, 8, 21, 5, 0}).rfind("LAN|" + dest + "/v1|", 0), 0u);
}

// The destination's parent folder does not exist. The delivery answers ENOENT for the target side
// and creates nothing along the path.
TEST_F(DestinationObject, AFolderThatCannotBeMadeAnswersWhyWithoutStoppingTheRun) {
  UseSlot(destFolder, scratch + "/unplugged/dest");
  auto folder = engine::MakeDestination(run, 1);
  const engine::Delivery done = folder->Deliver();
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.Reason(), "Could not create folder: " + scratch + "/unplugged/dest (No such file or directory)");
  // The failure travels whole: where it was met, its errno and its side.
  EXPECT_EQ(done.failure.path, scratch + "/unplugged/dest");
  EXPECT_EQ(done.failure.err, ENOENT);
  EXPECT_TRUE(done.failure.target);
  EXPECT_FALSE(testenv::Exists(scratch + "/unplugged"));

  // The destination is there, but its working folder cannot be made in it.
  const std::string full = scratch + "/full";
  ASSERT_EQ(platform::fileops::MakeFolder(full, 0700), 0);
  UseSlot(destFolder, full);
  // mkdir fails with ENOSPC only inside this folder. The fault is cleared right after the delivery
  // so it does not reach later steps.
  platform::fileops::InjectFault("mkdir", full, ENOSPC);
  const engine::Delivery none = engine::MakeDestination(run, 1)->Deliver();
  platform::fileops::ClearFaults();
  EXPECT_FALSE(none.ok);
  // Named as the working folder that could not be made, not the destination.
  const std::string work = full + "/" + modGeneral::OwnWorkingPrefix(modGeneral::kDeliveryPrefix) + "XXXXXX";
  EXPECT_EQ(none.Reason(), "Could not make the working folder " + work + " (No space left on device)");
  EXPECT_EQ(none.failure.err, ENOSPC);
  EXPECT_EQ(none.failure.path, work);
}

// Copies that would replace those of a version the set lists go in only
// once the set no longer lists it; a set that cannot be saved keeps the old
// copies, and the set file's failure stays behind the destination's reason.
TEST_F(DestinationObject, AFolderWhoseSetCannotBeSavedKeepsTheOldCopiesAndTheSavesFailure) {
  const std::string dest = scratch + "/dest";
  UseSlot(destFolder, dest);
  // The old copy sits where the new delivery would write, and the version line for dest makes it a
  // listed version.
  testfs::MakeFile(dest + source + "/a.txt", "old");
  run.set.globalVersions = {"LAN|" + dest + "|" + dest};
  // The set file's write fails, so the set cannot be saved and the old copies must stay.
  platform::fileops::InjectFault("write", modGeneral::SetFilePath("Docs"), EIO);
  const engine::Delivery done = engine::MakeDestination(run, 1)->Deliver();
  platform::fileops::ClearFaults();
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.Reason(), "Could not save the set before replacing the copies in " + dest);
  EXPECT_EQ(done.failure.path, modGeneral::SetFilePath("Docs"));
  EXPECT_EQ(done.failure.err, EIO);
  EXPECT_EQ(testenv::ReadFile(dest + source + "/a.txt"), "old");
  // The listed version is still there, because the set was not saved without it.
  EXPECT_EQ(run.set.globalVersions.size(), 1u);
}

// A Cancel leaves through the run; the working folder goes with the object.
TEST_F(DestinationObject, ACancelledFolderDeliveryLeavesNoVersionBehind) {
  const std::string dest = scratch + "/dest";
  UseSlot(destFolder, dest);
  run.files.timeStampFolder = "v1";
  // Cancels at the first file being backed up; the next CheckCancel then throws.
  run.onLog = [this](const std::string& line) {
    if (line.rfind("Backing Up: ", 0) == 0) run.control.Cancel();
  };
  auto folder = engine::MakeDestination(run, 1);
  try {
    folder->Deliver();
    ADD_FAILURE() << "the delivery went on past the Cancel";
  } catch (const Stopped& s) {
    EXPECT_EQ(s.reason, "") << "a Cancel has no reason of its own";
  }
  // While the object lives, one partial working folder stays in the destination; destroying the
  // object removes it.
  ASSERT_EQ(Names(dest).size(), 1u);
  EXPECT_EQ(Names(dest)[0].rfind(".quillon-partial-", 0), 0u) << Names(dest)[0];
  folder.reset();
  EXPECT_TRUE(Names(dest).empty());
}

// A file list that cannot be read ends the run with the list's path and
// errno behind the reason.
TEST_F(DestinationObject, AFolderWhoseListCannotBeReadStopsTheRunWithTheListsFailure) {
  UseSlot(destFolder, scratch + "/dest");
  // The list's path does not exist. A folder delivery then stops the run by throwing, while a mail
  // answers a failed delivery instead.
  run.files.list = scratch + "/gone.lst";
  try {
    engine::MakeDestination(run, 1)->Deliver();
    ADD_FAILURE() << "the delivery went on without its list";
  } catch (const Stopped& s) {
    EXPECT_EQ(s.reason, "Cannot read the file list: " + scratch + "/gone.lst");
    EXPECT_EQ(s.failure.path, scratch + "/gone.lst");
    EXPECT_EQ(s.failure.err, ENOENT);
  }
}

TEST_F(DestinationObject, AMailAnswersTheDispatchsOutcomeAndKeepsNoVersions) {
  struct Case {
    const char* name;
    std::string unavailable;
    bool sent;
    std::string reason;
    bool ok;
    std::string answer;
    bool started;
  };
  // With mail unavailable nothing is started; a refusal starts the dispatch and answers with the
  // server's reply.
  const Case cases[] = {
      {"sent", "", true, "", true, "", true},
      {"refused", "", false, "550 mailbox full", false, "550 mailbox full", true},
      {"no mail at all", "Mail is not set up", false, "", false, "Mail is not set up", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dispatch for each case, so the started count and attachments do not carry over from
    // the case before.
    run.mail = runtest::ScriptedMail {};
    run.mail.unavailable = c.unavailable;
    run.mail.sends = c.sent;
    run.mail.reason = {.what = c.reason, .path = {}};
    UseSlot(destEmail);
    auto mail = engine::MakeDestination(run, 1);
    const engine::Delivery done = mail->Deliver();
    EXPECT_EQ(done.ok, c.ok);
    EXPECT_EQ(done.Reason(), c.answer);
    // started counts the dispatches begun: one for a send or a refusal, none when mail is
    // unavailable.
    EXPECT_EQ(run.mail.started, c.started ? 1 : 0);
    if (c.started) {
      // The attachments are the listed files in the list's order.
      EXPECT_EQ(run.mail.attachments, (std::vector<std::string> {source + "/a.txt", source + "/sub/b.txt"}));
    }
    // A mail keeps no version, so its version line is empty.
    EXPECT_EQ(mail->VersionLine(run.set.CurrentItem, {2026, 12, 8, 21, 5, 0}), "");
  }

  // A file list that cannot be read fails the mail; nothing goes out.
  run.mail = runtest::ScriptedMail {};
  UseSlot(destEmail);
  run.files.list = scratch + "/gone.lst";
  const engine::Delivery done = engine::MakeDestination(run, 1)->Deliver();
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.Reason(), "Cannot read the file list: " + scratch + "/gone.lst");
  // The list's path and errno stay behind the reason.
  EXPECT_EQ(done.failure.path, scratch + "/gone.lst");
  EXPECT_EQ(done.failure.err, ENOENT);
  EXPECT_EQ(run.mail.started, 0);
}

}  // namespace

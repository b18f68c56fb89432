// What every kind of storage promises the rotation and the restore, run
// against each kind where it lies: a folder on a scratch folder, an FTP
// server on a real peer on 127.0.0.1. A version goes only when it holds
// nothing but what its line proves it wrote; otherwise it stays whole, and
// its removal answers why, with the folder it concerns. A version's reader
// lists its stored files with their lengths and fetches each byte for
// byte, and believes nothing a server lists outside the version. A
// version's writer puts files that its reader then finds whole, and one
// abandoned takes away only what it made.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/test_set.h"
#include "common/testenv.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/modRegistry.h"
#include "ftp/ftp_support.h"
#include "platform/TextUtil.h"
#include "storage/FtpVersionRemoval.h"
#include "storage/FolderVersionWriter.h"
#include "storage/Storage.h"
#include "storage/VersionReader.h"
#include "storage/VersionWriter.h"

namespace {

// The run a reader reports to: it keeps what is logged, and is never
// cancelled.
struct QuietRun final : storage::ReadingRun {
  std::vector<std::string> logged;
  void Log(const std::string& text) override { logged.push_back(text); }
  void Status(const std::string& /*text*/) override {}
  void Pump() override {}
  bool Cancelled() const override { return false; }
  void CheckCancel() override {}
};

// The run a writer reports to: the set it writes, no lines of its own, and
// never cancelled.
struct QuietWriting final : storage::WritingRun {
  explicit QuietWriting(const BackupItem& item) : item(item) {}
  void Log(const std::string& text) override { logged.push_back(text); }
  void Status(const std::string& /*text*/) override {}
  void Pump() override {}
  bool Cancelled() const override { return false; }
  void CheckCancel() override {}
  void Stop() override { throw std::logic_error("a run never cancelled was stopped"); }
  void NoteCopyError(const std::string& text) override { logged.push_back(text); }
  std::chrono::system_clock::time_point StartedAt() const override { return started; }
  const BackupItem& Item() const override { return item; }
  const std::vector<std::string>& VersionLines() const override { return lines; }
  const storage::FtpDeadlines& Deadlines() const override { return deadlines; }

  const BackupItem& item;
  std::vector<std::string> logged, lines;
  storage::FtpDeadlines deadlines;
  std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
};

// The names in a folder on disk, "." and ".." left out.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(dir);
  }
  return names;
}

// Fetches `name` with `reader`; where it downloads, to its name below
// `landingFolder` (which `landed` then names).
storage::ReadFailure FetchInto(storage::VersionReader& reader, const std::string& name,
                               const std::string& landingFolder, storage::Fetched& got, std::string& landed) {
  landed.clear();
  return reader.Fetch(
      name,
      [&] {
        landed = landingFolder + "/" + name;
        return landed;
      },
      got);
}

struct Kind {
  const char* name;
  int type;
  bool vsftpd;  // the server is vsftpd (anonymous log-in), else pyftpdlib
};

// One version's removal: what stands in its folder, the line that records
// it, and whether it goes.
struct Row {
  const char* name;
  // The version's archive as it stands ("" none, and no folder either).
  std::string archive;
  // The length its line records.
  long long recorded;
  // Beside the archive: a file the version did not write.
  bool foreign;
  // Where the version folder lies below the destination "bk".
  std::string below;
  // Another line that stays names the same folder.
  bool sharedFolder;
  // "" when it goes; else the start of why it stays.
  std::string why;
};

class StorageContract : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    ResetAppState();
    App().LoggingEnabled = true;
    m_storage = storage::MakeStorage(GetParam().type);
    ASSERT_TRUE(m_storage);
    if (GetParam().vsftpd) {
      m_vsftpd = std::make_unique<ftptest::Vsftpd>();
      m_root = m_vsftpd->root();
      m_port = m_vsftpd->port();
    } else if (GetParam().type == destFtp) {
      m_server = std::make_unique<ftptest::QuirkFtpd>(std::vector<std::string> {});
      m_root = m_server->root();
      m_port = m_server->port();
      m_user = "quillon";
      m_password = m_server->password();
    } else {
      m_root = testenv::MakeScratchFolder("storage");
    }
    if (m_server) {
      FTP_PEER_OR_SKIP(*m_server);
    }
    if (m_vsftpd) {
      FTP_PEER_OR_SKIP(*m_vsftpd);
    }
    ::mkdir((m_root + "/bk").c_str(), 0755);
    DestinationInfo& d = m_item.Destinations[1];
    d.Type = static_cast<std::int16_t>(GetParam().type);
    d.LocalFolder = m_root + "/bk";
    d.FTPHost = "127.0.0.1";
    d.FTPPort = std::to_string(m_port);
    d.FTPUser = m_user;
    d.FTPFolder = Named("bk");
    m_item.DestCount = 1;
    m_item.ItemName = "Docs";
  }

  // Readable to all: vsftpd's anonymous user reads only what the world may.
  static void Write(const std::string& path, const std::string& bytes) {
    testenv::WriteFile(path, bytes);
    ::chmod(path.c_str(), 0644);
  }

  bool Ftp() const { return GetParam().type == destFtp; }

  // The version folder `rel` (below the destination's parent) as its line
  // names it: on disk, or on the server (vsftpd names a folder by where it
  // lies).
  std::string Named(const std::string& rel) const {
    return Ftp() && !GetParam().vsftpd ? "/" + rel : m_root + "/" + rel;
  }

  std::string Line(const std::string& rel, long long bytes) const {
    const std::string folder = Named(rel);
    const std::string tail = folder + "|" + folder + "/My_Backup.zip|2026-12-08 21:05:00|" +
                             platform::FormatNumber(static_cast<double>(bytes) / 1024.0) + "|1|0|";
    if (!Ftp()) return "LAN|" + tail;
    return "FTP|" + m_user + "|" + modRegistry::ToggleCharHighBit(std::string(m_password)) + "|127.0.0.1|" +
           std::to_string(m_port) + "|" + tail;
  }

  std::unique_ptr<storage::VersionReader> Reader(const std::string& rel) {
    return m_storage->Reader(modGeneral::ParseVersionLine(Line(rel, 0)), {}, m_run);
  }

  // The writer of the version `version` in the destination "bk".
  std::unique_ptr<storage::VersionWriter> Writer(const std::string& version) {
    DestinationInfo d = m_item.Destinations[1];
    d.FTPPass = m_password;
    return m_storage->Writer(d, version, m_writing);
  }

  QuietRun m_run;
  BackupItem m_item;
  QuietWriting m_writing {m_item};
  std::unique_ptr<storage::Storage> m_storage;
  std::unique_ptr<ftptest::QuirkFtpd> m_server;
  std::unique_ptr<ftptest::Vsftpd> m_vsftpd;
  std::string m_root, m_user, m_password;
  int m_port = 21;
};

TEST_P(StorageContract, AVersionGoesOnlyWhenItHoldsJustWhatItsLineProves) {
  const Row rows[] = {
      {"whole", "zip-bytes", 9, false, "bk/", false, ""},
      {"already-gone", "", 9, false, "bk/", false, ""},
      {"foreign", "zip-bytes", 9, true, "bk/", false, "it holds what the version did not write"},
      {"other-length", "zip-bytes-grown", 9, false, "bk/", false,
       "My_Backup.zip is 15 bytes, not the 9 bytes the version wrote"},
      {"shared", "zip-bytes", 9, false, "bk/", true, "a version that stays uses the folder"},
      {"too-deep", "zip-bytes", 9, false, "bk/deeper/", false, "not one folder below"},
  };
  const auto removers = storage::Removers(m_item, std::chrono::seconds(5));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string rel = row.below + row.name;
    const std::string folder = m_root + "/" + rel;
    if (!row.archive.empty()) {
      ASSERT_EQ(::mkdir((m_root + "/" + row.below).c_str(), 0755) == 0 || errno == EEXIST, true);
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
      Write(folder + "/My_Backup.zip", row.archive);
      if (row.foreign) Write(folder + "/notes.txt", "the user's");
    }
    std::vector<std::string> lines {Line("bk/newest", 9), Line(rel, row.recorded)};
    if (row.sharedFolder) lines.push_back(Line(rel, row.recorded));
    modGeneral::VersionLine line = modGeneral::ParseVersionLine(lines[1]);
    storage::VersionRemover* remover = removers.Of(line);
    ASSERT_TRUE(remover);

    const storage::Removal removal = remover->Remove(lines, 1);
    if (row.why.empty()) {
      EXPECT_TRUE(removal.Gone()) << removal.failure.what;
      if (remover->Pending()) remover->Commit();
      EXPECT_FALSE(testenv::Exists(folder));
      continue;
    }
    EXPECT_FALSE(removal.Gone());
    EXPECT_THAT(removal.failure.what, testing::StartsWith(row.why));
    EXPECT_THAT(removal.failure.path, testing::EndsWith(rel));
    EXPECT_EQ(removal.failure.code, 0) << "what the proof refuses carries no number of a server or a system";
    EXPECT_FALSE(removal.said.empty());
    EXPECT_EQ(removal.version, remover->VersionName(line));
    EXPECT_FALSE(remover->Pending());
    EXPECT_EQ(testenv::ReadFile(folder + "/My_Backup.zip"), row.archive) << "left byte for byte";
    if (row.foreign) {
      EXPECT_EQ(testenv::ReadFile(folder + "/notes.txt"), "the user's");
    }
  }
}

// A removal that ends only once the set is saved without its line gives the
// version its name back, whole, when the set cannot be.
TEST_P(StorageContract, ARemovalGivenBackLeavesTheVersionWhole) {
  const std::string folder = m_root + "/bk/v1";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  Write(folder + "/My_Backup.zip", "zip-bytes");
  const std::vector<std::string> lines {Line("bk/newest", 9), Line("bk/v1", 9)};
  storage::Removers removers(m_item, std::chrono::seconds(5));
  storage::VersionRemover* remover = removers.Of(modGeneral::ParseVersionLine(lines[1]));
  ASSERT_TRUE(remover);
  ASSERT_TRUE(remover->Remove(lines, 1).Gone());
  if (!remover->Pending()) {
    // Gone at once: nothing waits for the set, nothing can be given back.
    EXPECT_TRUE(remover->GiveBack().empty());
    EXPECT_FALSE(testenv::Exists(folder));
    return;
  }
  const auto back = remover->GiveBack();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].first, lines[1]);
  EXPECT_EQ(testenv::ReadFile(folder + "/My_Backup.zip"), "zip-bytes");
  EXPECT_FALSE(remover->Pending());
}

// A version's stored files, listed with their lengths below its folder and
// fetched as they are stored; a file the version does not hold is not
// fetched, and leaves nothing where it would have landed.
TEST_P(StorageContract, AVersionIsListedWithItsLengthsAndFetchedByteForByte) {
  const std::string folder = m_root + "/bk/v1";
  for (const char* sub : {"/bk/v1", "/bk/v1/sub", "/bk/v1/sub/deeper", "/bk/v1/empty"}) {
    ASSERT_EQ(::mkdir((m_root + sub).c_str(), 0755), 0) << sub;
    ::chmod((m_root + sub).c_str(), 0755);
  }
  const std::vector<storage::StoredEntry> stored {{"My_Backup.zip", 9}, {"sub/deeper/notes.txt.zip", 13}};
  Write(folder + "/My_Backup.zip", "zip-bytes");
  Write(folder + "/sub/deeper/notes.txt.zip", "0123456789abc");
  const std::string landing = testenv::MakeScratchFolder("landing");

  const auto reader = Reader("bk/v1");
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->Reachable().failed());
  std::vector<storage::StoredEntry> listed;
  const storage::ReadFailure listing = reader->List(listed);
  ASSERT_FALSE(listing.failed()) << listing.reason;
  EXPECT_EQ(listed, stored);
  reader->Close();

  for (const storage::StoredEntry& e : stored) {
    SCOPED_TRACE(e.name);
    storage::Fetched got;
    std::string landed;
    const storage::ReadFailure fetched = FetchInto(*reader, e.name, landing, got, landed);
    ASSERT_FALSE(fetched.failed()) << fetched.reason;
    EXPECT_EQ(testenv::ReadFile(got.path), testenv::ReadFile(folder + "/" + e.name));
    // Read where it lies, or downloaded to where the caller said.
    EXPECT_EQ(got.downloaded, reader->ReadInPlace().empty());
    EXPECT_EQ(got.path, got.downloaded ? landed : reader->PathOf(e.name));
    EXPECT_EQ(got.length.value_or(e.length), e.length);
  }

  storage::Fetched got;
  std::string landed;
  const storage::ReadFailure absent = FetchInto(*reader, "sub/absent.zip", landing, got, landed);
  EXPECT_TRUE(absent.failed());
  EXPECT_THAT(absent.met.path, testing::EndsWith("sub/absent.zip"));
  EXPECT_TRUE(got.path.empty());
  EXPECT_TRUE(landed.empty() || !testenv::Exists(landed)) << landed;
}

// What a writer puts and commits is the version its reader finds: each
// file listed with its length and fetched byte for byte.
TEST_P(StorageContract, AVersionPutAndCommittedIsReadAsItWasPut) {
  const std::string local = testenv::MakeScratchFolder("local");
  Write(local + "/My_Backup.zip", "zip-bytes");
  Write(local + "/notes.txt.zip", "0123456789abc");
  const auto writer = Writer("v1");
  ASSERT_TRUE(writer);
  const platform::Failure opened = writer->Open();
  ASSERT_FALSE(opened.failed()) << opened.what;
  EXPECT_FALSE(writer->WorkingPlace().empty());
  std::int64_t stored = -1;
  platform::Failure put = writer->Put({local + "/My_Backup.zip", {}, "My_Backup.zip", "My_Backup.zip"}, stored);
  ASSERT_FALSE(put.failed()) << put.what;
  EXPECT_EQ(stored, 9);
  ASSERT_FALSE(writer->PutFolder({"sub", "deeper"}, "sub/deeper/").failed());
  put = writer->Put({local + "/notes.txt.zip", {"sub", "deeper"}, "notes.txt.zip", "notes.txt"}, stored);
  ASSERT_FALSE(put.failed()) << put.what;
  EXPECT_EQ(stored, 13);
  // A folder's commit proves its working folder by the version's line and
  // list, made once by the delivery.
  if (auto* folder = dynamic_cast<storage::FolderVersionWriter*>(writer.get())) {
    modGeneral::VersionLine line;
    line.kind = "LAN";
    line.folder = m_root + "/bk/v1";
    line.archive = line.folder + "/My_Backup.zip";
    line.created = "2026-12-08 21:05:00";
    line.sizeKb = modGeneral::SizeKbText(22);
    line.compression = "2";
    line.cipher = "0";
    folder->SetVersion(modGeneral::FormatVersionLine(line),
                       modGeneral::VersionListText({{"/My_Backup", 9}, {"/sub/deeper/notes.txt", 13}}));
  }
  const platform::Failure committed = writer->Commit();
  ASSERT_FALSE(committed.failed()) << committed.what;
  writer->Abandon();  // after a Commit: nothing of the version goes

  const auto reader = Reader("bk/v1");
  ASSERT_TRUE(reader);
  std::vector<storage::StoredEntry> listed;
  const storage::ReadFailure listing = reader->List(listed);
  ASSERT_FALSE(listing.failed()) << listing.reason;
  EXPECT_EQ(listed, (std::vector<storage::StoredEntry> {{"My_Backup.zip", 9}, {"sub/deeper/notes.txt.zip", 13}}));
  reader->Close();
  const std::string landing = testenv::MakeScratchFolder("landing");
  for (const storage::StoredEntry& e : listed) {
    SCOPED_TRACE(e.name);
    storage::Fetched got;
    std::string landed;
    const storage::ReadFailure fetched = FetchInto(*reader, e.name, landing, got, landed);
    ASSERT_FALSE(fetched.failed()) << fetched.reason;
    EXPECT_EQ(testenv::ReadFile(got.path), testenv::ReadFile(local + "/" + e.name.substr(e.name.rfind('/') + 1)));
  }
  EXPECT_EQ(NamesIn(m_root + "/bk"), (std::set<std::string> {"v1"})) << "no working name stays";
}

// A writer abandoned before its Commit takes away what it made, and only
// that: a user's file and another program folder's working folder beside
// it stay as they were, and no version of its name is left.
TEST_P(StorageContract, AnAbandonedWriterLeavesNothingOfItsOwnAndTouchesNothingElse) {
  const std::string bk = m_root + "/bk";
  Write(bk + "/notes.txt", "the user's");
  const std::string mark = modGeneral::ProgramMark();
  const std::string others =
      std::string(modGeneral::kDeliveryPrefix) + (mark == "00000000" ? "11111111" : "00000000") + "-abc123";
  ASSERT_EQ(::mkdir((bk + "/" + others).c_str(), 0755), 0);
  Write(bk + "/" + others + "/My_Backup.zip", "theirs");
  const std::string local = testenv::MakeScratchFolder("local");
  Write(local + "/My_Backup.zip", "zip-bytes");

  const auto writer = Writer("v1");
  ASSERT_TRUE(writer);
  ASSERT_FALSE(writer->Open().failed());
  std::int64_t stored = -1;
  ASSERT_FALSE(writer->Put({local + "/My_Backup.zip", {"sub"}, "My_Backup.zip", "sub/My_Backup.zip"}, stored).failed());
  EXPECT_EQ(NamesIn(bk).size(), 3u) << "the working folder stands beside them";
  writer->Abandon();

  EXPECT_EQ(NamesIn(bk), (std::set<std::string> {"notes.txt", others}));
  EXPECT_EQ(testenv::ReadFile(bk + "/notes.txt"), "the user's");
  EXPECT_EQ(testenv::ReadFile(bk + "/" + others + "/My_Backup.zip"), "theirs");
}

INSTANTIATE_TEST_SUITE_P(EachKind, StorageContract,
                         testing::Values(Kind {"Folder", destFolder, false}, Kind {"Pyftpdlib", destFtp, false},
                                         Kind {"Vsftpd", destFtp, true}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// A server that refuses a step of the removal: the version stays, and its
// removal answers the server's own refusal, its number and the path it was
// asked about, not words rebuilt for the version.
TEST(StorageServerRefusals, TheRefusedStepsFailureIsTheRemovals) {
  ResetAppState();
  App().LoggingEnabled = true;
  ftptest::FaultFtpd server;  // refuses CWD into "nocwd*", DELE of "nodelete*", every RNFR here
  FTP_PEER_OR_SKIP(server);
  const std::string root = server.root();
  ::mkdir((root + "/bk").c_str(), 0755);
  BackupItem item = ftptest::OneFtpDestination(server.port());
  item.ItemName = "Docs";
  auto line = [&](const std::string& folder, const std::string& archive) {
    return "FTP|quillon|" + modRegistry::ToggleCharHighBit(std::string(server.password())) + "|127.0.0.1|" +
           std::to_string(server.port()) + "|" + folder + "|" + folder + "/" + archive +
           "|2026-12-08 21:05:00|" + platform::FormatNumber(3 / 1024.0) + "|1|0|";
  };
  struct Case {
    const char* folder;
    const char* archive;
    const char* what;  // the start of the failure's words
    const char* path;  // what the server was asked about
  } cases[] = {
      {"/bk/nocwd-1", "My_Backup.zip", "CWD /bk/nocwd-1 refused: 550", "/bk/nocwd-1"},
      {"/bk/v1", "nodelete.zip", "DELE /bk/v1/nodelete.zip refused: 550", "/bk/v1/nodelete.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ::mkdir((root + c.folder).c_str(), 0755);
    testenv::WriteFile(root + c.folder + "/" + c.archive, "zip");
    const std::vector<std::string> lines {line("/bk/new", "My_Backup.zip"), line(c.folder, c.archive)};
    storage::Removers removers(item, std::chrono::seconds(5));
    storage::VersionRemover* remover = removers.Of(modGeneral::ParseVersionLine(lines[1]));
    ASSERT_TRUE(remover);
    const storage::Removal removal = remover->Remove(lines, 1);
    EXPECT_FALSE(removal.Gone());
    EXPECT_EQ(removal.failure.code, platform::kServerReplyBase + 550);
    EXPECT_THAT(removal.failure.what, testing::StartsWith(c.what));
    EXPECT_EQ(removal.failure.path, c.path);
    EXPECT_FALSE(remover->Stopped()) << "a refusal is no trouble: the server answered";
    EXPECT_EQ(testenv::ReadFile(root + c.folder + "/" + c.archive), "zip");
  }
}


// What a server lists or announces is believed no further than it can be
// checked: a name that is ".", ".." or holds "/" (which would lead outside
// the version), or a link, is no stored file, and a download that is not
// the length the server announced is no copy of the file.
TEST(StorageHostilePeer, AServerIsBelievedOnlyWhereItCanBeChecked) {
  const struct {
    const char* option;
    bool fetched;
  } rows[] = {{"listing=hostile", true}, {"size=lie", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.option);
    ftptest::QuirkFtpd server({row.option});
    FTP_PEER_OR_SKIP(server);
    ASSERT_EQ(::mkdir((server.root() + "/v1").c_str(), 0755), 0);
    testenv::WriteFile(server.root() + "/v1/My_Backup.zip", "zip-bytes");
    std::string scrambled = server.password();
    const auto line = modGeneral::ParseVersionLine("FTP|quillon|" + modRegistry::ToggleCharHighBit(scrambled) +
                                                   "|127.0.0.1|" + std::to_string(server.port()) +
                                                   "|/v1|/v1/My_Backup.zip|2026-12-08 21:05:00|1|1|0|");
    QuietRun run;
    const auto reader = storage::StorageOf(line)->Reader(line, {}, run);
    ASSERT_TRUE(reader);

    std::vector<storage::StoredEntry> listed;
    const storage::ReadFailure listing = reader->List(listed);
    ASSERT_FALSE(listing.failed()) << listing.reason;
    EXPECT_EQ(listed, (std::vector<storage::StoredEntry> {{"My_Backup.zip", 9}}));
    EXPECT_EQ(server.Received().find("CWD /v1/.."), std::string::npos) << server.Received();
    reader->Close();

    storage::Fetched got;
    std::string landed;
    const storage::ReadFailure fetched =
        FetchInto(*reader, "My_Backup.zip", testenv::MakeScratchFolder("landing"), got, landed);
    EXPECT_EQ(fetched.failed(), !row.fetched) << fetched.reason;
    if (row.fetched) {
      EXPECT_EQ(testenv::ReadFile(got.path), "zip-bytes");
      continue;
    }
    EXPECT_THAT(fetched.reason, testing::StartsWith("could not be downloaded"));
    EXPECT_THAT(fetched.met.what, testing::HasSubstr("after 9 of 16 bytes"));
    EXPECT_TRUE(got.path.empty());
    EXPECT_FALSE(testenv::Exists(landed));
  }
}

// A server that misstates what it stored puts nothing: a Put whose size
// the server tells wrong, or whose rename it confirms and does not do,
// fails with the path of the file put, and no file of its name stands.
TEST(StorageHostilePeer, APutTheServerMisstatesFailsWithItsPath) {
  const struct {
    const char* option;
    const char* what;  // the start of the failure's words
  } rows[] = {{"size=lie", "The FTP server stored 16 of 9 bytes"},
              {"rename=fake", "The FTP server confirmed the rename of .quillon-"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.option);
    ResetAppState();
    ftptest::QuirkFtpd server({row.option});
    FTP_PEER_OR_SKIP(server);
    const BackupItem item = ftptest::OneFtpDestination(server.port(), "/");
    DestinationInfo d = item.Destinations[1];
    d.FTPPass = server.password();
    const std::string local = testenv::MakeScratchFolder("local");
    testenv::WriteFile(local + "/My_Backup.zip", "zip-bytes");
    QuietWriting run(item);
    const auto writer = storage::MakeStorage(destFtp)->Writer(d, "v1", run);
    ASSERT_TRUE(writer);
    ASSERT_FALSE(writer->Open().failed());
    std::int64_t stored = -1;
    const platform::Failure put =
        writer->Put({local + "/My_Backup.zip", {}, "My_Backup.zip", "/v1/My_Backup.zip"}, stored);
    EXPECT_THAT(put.what, testing::StartsWith(row.what));
    EXPECT_EQ(put.path, "/v1/My_Backup.zip");
    const std::string work = server.root() + "/" + writer->WorkingPlace();
    EXPECT_FALSE(testenv::Exists(work + "/My_Backup.zip"));
    writer->Abandon();
    EXPECT_TRUE(NamesIn(server.root()).empty()) << "the working folder went with what it held";
  }
}

// A kind that keeps no versions (a mail box) has nothing to remove, read or
// write; nor has a slot of no known kind a face at all.
TEST(StorageKinds, OnlyKindsThatKeepVersionsRemoveReadOrWrite) {
  BackupItem item;
  QuietRun run;
  QuietWriting writing(item);
  const auto line = modGeneral::ParseVersionLine("LAN|/bk/v1|/bk/v1/My_Backup.zip|2026-12-08 21:05:00|1|1|0|");
  for (int kind : {destFolder, destFtp, destEmail}) {
    const auto face = storage::MakeStorage(kind);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->Reader(line, {}, run) != nullptr, face->KeepsVersions()) << kind;
    EXPECT_EQ(face->Remover(item, std::chrono::seconds(1)) != nullptr, face->KeepsVersions()) << kind;
    DestinationInfo d;
    d.LocalFolder = "/bk";
    EXPECT_EQ(face->Writer(d, "v1", writing) != nullptr, face->KeepsVersions()) << kind;
  }
  EXPECT_FALSE(storage::MakeStorage(destUnused));
  EXPECT_FALSE(storage::MakeStorage(7));
}

}  // namespace

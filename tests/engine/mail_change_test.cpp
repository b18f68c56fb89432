// A listed file that changes while a run mails it, in every packing mode,
// plain and enciphered, to aiosmtpd: no attachment holds a state the file
// never had, the other files arrive, and where the mail read the changing
// file itself the status names it.
#include <QJsonArray>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "cipher/modHEX.h"
#include "common/random_bytes.h"
#include "mail_run_support.h"
#include "perfile_support.h"

using namespace runtest;

namespace {

enum class Change { Shrink, Grow, Vanish, Folder };

struct ChangeRow {
  Change change;
  int compression;
  int protect;
};

std::string RowName(const testing::TestParamInfo<ChangeRow>& info) {
  static const char* names[] = {"shrinks", "grows", "vanishes", "becomes_a_folder"};
  return std::string(names[static_cast<int>(info.param.change)]) + "_mode" + std::to_string(info.param.compression) +
         (info.param.protect ? "_enciphered" : "_plain");
}

class MailChange : public MailRunFixture, public testing::WithParamInterface<ChangeRow> {
 protected:
  // What the stored attachment `name` holds: each listed file by its name,
  // unpacked and deciphered as the mode made it.
  std::map<std::string, std::string> Received(const mailtest::Sink& server, const SetPlan& s) {
    std::map<std::string, std::string> got;
    const QJsonArray names = server.Message(1)["attachments"].toArray();
    for (int i = 0; i < names.size(); ++i) {
      std::string name = mailtest::S(names[i]);
      const std::string stored = m_base + "/stored";
      testenv::WriteFile(stored, server.Attachment(1, i));
      if (s.compression == 1) {
        std::string zip = stored;
        if (s.protect) modHEX::DecryptFile(stored, zip = m_base + "/one.zip", s.password);
        std::string entries;
        EXPECT_EQ(testenv::Run("unzip -Z1 " + Quote(zip), &entries), 0);
        std::size_t pos = 0;
        for (std::size_t nl; (nl = entries.find('\n', pos)) != std::string::npos; pos = nl + 1) {
          const std::string entry = entries.substr(pos, nl - pos);
          std::string out;
          EXPECT_EQ(testenv::Run("unzip -p " + Quote(zip) + " " + Quote(entry), &out), 0);
          got["/" + entry] = out;
        }
        continue;
      }
      if (s.protect) name.resize(name.size() - 3);  // ".bf"
      if (s.compression == 2) {
        name.resize(name.size() - 4);  // ".zip"
        got[name] = perfiletest::Unpacked(stored, m_base, s.protect ? s.password : "");
      } else if (s.protect) {
        modHEX::DecryptFile(stored, m_base + "/plain", s.password);
        got[name] = testenv::ReadFile(m_base + "/plain");
      } else {
        got[name] = testenv::ReadFile(stored);
      }
    }
    return got;
  }
};

// The change is made each time the mail reads a block of any attachment,
// so a file the mail reads itself changes again when read once more.
TEST_P(MailChange, NoAttachmentHoldsAStateTheFileNeverHad) {
  const ChangeRow row = GetParam();
  const std::string target = m_src + "/report.doc";
  testenv::WriteFile(target, testdata::RandomBytes(60000, 3));
  std::mutex lock;
  std::vector<std::string> states {testenv::ReadFile(target)};
  platform::SetCheckpointHook([&](const char* step) {
    if (std::string(step) != "mail-read") return;
    std::lock_guard<std::mutex> held(lock);
    std::error_code ec;
    switch (row.change) {
      case Change::Shrink: std::filesystem::resize_file(target, std::filesystem::file_size(target) - 1000); break;
      case Change::Grow: std::ofstream(target, std::ios::app) << std::string(1000, 'g'); break;
      case Change::Vanish: std::filesystem::remove(target, ec); return;
      case Change::Folder:
        if (!std::filesystem::is_directory(target)) {
          std::filesystem::remove(target, ec);
          std::filesystem::create_directory(target);
        }
        return;
    }
    states.push_back(testenv::ReadFile(target));
  });
  std::map<std::string, std::string> others;
  for (const char* f : {"/A.txt", "/a.txt", "/report.doc.zip", "/sub/deep.bin"})
    others[m_src + f] = testenv::ReadFile(m_src + f);

  mailtest::Sink server;
  UsePort(server.port());
  SetPlan s = MailSet();
  s.compression = row.compression;
  s.protect = row.protect;
  InstallSet(s);
  TestSet().CurrentItem.Destinations[1].EmailID = "owner@receiver.test";
  Run();
  platform::SetCheckpointHook({});

  ASSERT_TRUE(server.Has(1)) << lastStatusText;
  EXPECT_FALSE(server.Has(2)) << "a message cut off is never delivered";
  std::map<std::string, std::string> got = Received(server, s);
  for (const auto& [path, bytes] : others) {
    const std::string key = s.compression == 1 ? path : modGeneral::Basename(path);
    EXPECT_EQ(got[key], bytes) << path;
  }
  const std::string key = s.compression == 1 ? target : std::string("report.doc");
  const bool mailReadTheSource = row.compression == 0 && !row.protect;
  if (got.count(key)) {
    std::lock_guard<std::mutex> held(lock);
    EXPECT_NE(std::find(states.begin(), states.end(), got[key]), states.end()) << "a state the file never had";
  }
  if (mailReadTheSource) {
    // The mail read the file as it changed: left out, and named.
    EXPECT_EQ(got.count(key), 0u);
    EXPECT_FALSE(lastRunOK);
    const std::string why = row.change == Change::Vanish   ? "No such file or directory"
                            : row.change == Change::Folder ? "not a regular file any more"
                                                           : "changed while it was read";
    EXPECT_EQ(StoredStatus("Docs"),
              "FAILURE 1 folders or files could not be read (first: " + target + ": " + why + ")");
  } else {
    // The mail read the run's own copy, made before the change.
    EXPECT_TRUE(lastRunOK) << lastStatusText;
    EXPECT_EQ(got[key], states.front());
  }
  EXPECT_TRUE(TmpEntries().empty());
}

std::vector<ChangeRow> Rows() {
  std::vector<ChangeRow> rows;
  for (Change c : {Change::Shrink, Change::Grow, Change::Vanish, Change::Folder})
    for (int compression : {0, 1, 2})
      for (int protect : {0, 1}) rows.push_back({c, compression, protect});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(, MailChange, testing::ValuesIn(Rows()), RowName);

}  // namespace

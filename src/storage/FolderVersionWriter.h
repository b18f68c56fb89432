#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage/Journal.h"
#include "storage/SettleRule.h"
#include "storage/VersionProof.h"
#include "storage/VersionWriter.h"

namespace storage {

// A folder's writer, local or on the network. The version fills a working
// folder in the destination (".quillon-partial-", the program folder's
// mark, "-" and six letters or digits); only when it is whole, every copy
// still there at its length, does it take the version folder's name. The
// set's own version of the same name is set aside first (proved again just
// before), and removed by its proof once the new line is saved; into the
// destination itself (no time stamps) the copies are moved over the old
// ones. Every step goes through the destination's journal (Journal.h), so
// the next run does only what the step a kill left allows. A folder of the
// version's name that is not the set's own (a user's, another program
// folder's) fails the delivery, and nothing is written into it. The writer
// removes a working folder it leaves behind.
class FolderVersionWriter final : public VersionWriter, private SettleFace {
 public:
  // `destination`: the destination's folder, in one spelling; `version`:
  // the version folder's name in it ("" the destination itself). `run` is
  // borrowed.
  FolderVersionWriter(std::string destination, std::string version, WritingRun& run);
  ~FolderVersionWriter() override;

  platform::Failure Open() override;
  // Copies the file into the working folder (by the copy's own temporary
  // file, named only when whole): the failure as it was met.
  platform::Failure Put(const PutFile& file, std::int64_t& stored) override;
  platform::Failure PutFolder(const std::vector<std::string>& folders, const std::string& shown) override;
  // Needs the version first (SetVersion).
  platform::Failure Commit() override;
  void Abandon() override;

  std::string WorkingPlace() const override { return m_delivery; }
  std::string WrittenList() const override { return m_listText; }

  // The new version's line, made once by the delivery, and the text of its
  // file list: the commit proves the working folder by them, and the
  // journal keeps both until the set holds the line.
  void SetVersion(std::string line, std::string listText);
  void WillWrite(WorkingNames names) override { m_names = std::move(names); }
  // The set file now holds the line: the own version set aside goes by its
  // proof, and the record ends.
  void LineSaved();

 private:
  // The records a run of this set left for the destination, each settled
  // by the one rule (SettleRule.h) over this kind's face.
  JournalPlace place() const;
  // Why the version waits on a record left as it is, or held by a run that
  // still goes ("" when it does not).
  std::string settleRecords();
  // True when the record is done with (and gone).
  bool settle(Journal& journal);
  void endRecord(Journal& journal);
  bool recordLine(const Journal& journal, const std::string& at, std::string& why);
  void keepRecord(Journal& journal, const std::string& why);
  // A text of the message table, its fields filled in.
  std::string said(const char* key, const std::vector<std::pair<std::string, std::string>>& fields) const;

  // The face the settle rule sees: names in the destination's folder.
  Entry At(const std::string& name) override;
  std::string Rename(const std::string& from, const std::string& to) override;
  std::string Proves(const std::string& name, const std::string& line, const VersionWrote& wrote) override;
  std::string RemoveByProof(const std::string& name, const std::string& line, const VersionWrote& wrote) override;
  std::string RemoveWork(const Journal& journal) override;
  std::string RecordNewLine(const Journal& journal) override;
  std::string FinishMoves(const Journal& journal) override;
  const std::vector<std::string>& Lines() const override;
  bool RecordLine(const std::string& line) override;
  RemovalSettled SettleRemoval(const Journal& journal) override;
  void Log(const std::string& text) override;

  // 0, or the errno of the working folder that could not be made.
  int makeDeliveryFolder();
  platform::Failure proveDelivery();
  platform::Failure intoFreshName();
  platform::Failure replaceOwnVersion();
  platform::Failure moveOverDestination();
  platform::Failure tookItsName();
  // `into` gains each folder something was renamed into.
  static int moveInto(const std::string& from, const std::string& to, std::size_t& moved, std::string& at,
                      std::set<std::string>& into);
  void flushFolders(const std::set<std::string>& folders);
  void removeDeliveryFolder();
  // The record says nothing is left to do once the working folder is gone.
  void unname();

  WritingRun& m_run;
  std::string m_destination;
  std::string m_version;
  std::string m_root;  // the version's folder, or the destination itself
  bool m_fresh = false;    // no folder has the version's name yet
  std::string m_delivery;  // the working folder the delivery fills
  std::string m_line;      // the new version's line
  std::string m_listText;
  // The set's own version of the same name: its line and what it wrote,
  // taken at Open, before the new list takes its list's place.
  std::string m_ownLine;
  VersionWrote m_ownWrote;
  std::unique_ptr<Journal> m_journal;
  // The record waits for the next run (a version in place without its line,
  // copies half moved): it is left, not ended.
  bool m_leave = false;
  std::string m_kept;  // why the last record settled was kept
  // What this delivery may write into its working folder, and what it put.
  WorkingNames m_names;
};

}  // namespace storage

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/Journal.h"
#include "storage/Storage.h"
#include "storage/WorkingNames.h"

// Removing folder versions for the rotation, by the folder's proof. A
// line's folder is removed only when it is exactly one name below a folder
// destination of the set, its archive path lies inside it, no line that
// stays names the same folder, it is not a link, and it holds nothing but
// what the version wrote, at the lengths it stored (storage/VersionProof.h).
//
// Each removal goes through the destination's journal (Journal.h): its
// record (step "remove": the version's name, the removal name it is about
// to take, its line and what it wrote) is written before the folder is
// renamed aside (".quillon-removed-", the program folder's mark, "-" and
// six letters or digits, in the same folder; a failed rename keeps the
// version), and held while the pass runs. The folder is deleted only once
// the set is saved without its line (Commit), and only while it still
// holds nothing but what the version wrote; then the record ends. When the
// set cannot be saved, the folder gets its name back (GiveBack).
//
// A record a pass could not end is settled by the next pass or delivery of
// the set to that destination (SettleRemoval), by the set's lines as saved:
// the set still lists the line, so the version gets its name back; the line
// is gone, so the folder aside goes by its proof. Where that cannot be done
// (the name taken, the folder holding what the version did not write), the
// record is kept and named. A removal name no record names is left as it
// is: nothing proves what it holds.
namespace storage {

// The name a folder set aside takes, a removal's or a same-name
// replacement's (FolderVersionWriter.h).
inline constexpr std::string_view kRemovalPrefix = ".quillon-removed-";

// Whether anything stands at `path` (a link not followed).
bool Stands(const std::string& path);
// A folder of this user, no link: what a record may name as ours.
bool OwnFolder(const std::string& path);
// `prefix` with this program folder's mark, and six letters or digits.
std::string FreshOwnName(std::string_view prefix);
// Renames `from` to `to`, never over anything that stands there. 0 or the
// errno.
int RenameFresh(const std::string& from, const std::string& to);

// What was done with a folder set aside: `acted` when it was renamed or
// deleted; `why` it stays, "" when it does not (nothing stood aside, or it
// is done).
struct AsideOutcome {
  bool acted = false;
  std::string why;
};
// The folder set aside as `aside` takes the name `version` back, where
// nothing stands there.
AsideOutcome GiveNameBack(const std::string& aside, const std::string& version);
// The folder set aside as `aside` goes by its proof: a folder of this user
// holding nothing but `wrote`, at its lengths.
AsideOutcome RemoveByProof(const std::string& aside, const VersionWrote& wrote);

// The working folder `work` (a plain name in `destination`) goes with what
// its delivery wrote: each regular file `names` holds and each copy's
// temporary, then each folder `names` holds once nothing else is left in
// it, then the working folder itself. Nothing is entered through a link;
// a link, or anything else `names` does not hold, stays and keeps every
// folder above it. "" when it is gone, else why it stays (naming what
// stands there).
std::string RemoveWorkingFolder(const std::string& destination, const std::string& work, const WorkingNames& names);

// A removal's record taken up (step "remove"), settled by the set's version
// lines as saved (`lines`): the record neither ended nor let go.
struct RemovalSettled {
  bool done = false;   // the record is done with
  std::string said;    // what was done, for the log; "" nothing
  std::string kept;    // why the record is kept; "" when done
};
RemovalSettled SettleRemoval(const Journal& journal, const std::vector<std::string>& lines);

class FolderVersionRemover final : public VersionRemover {
 public:
  // `destinations`: the set's folder destinations (LocalFolders); `set`:
  // the set's name, whose records the pass settles.
  FolderVersionRemover(std::vector<std::string> destinations, std::string set)
      : m_destinations(std::move(destinations)), m_set(std::move(set)) {}

  void SettleLeftOvers(const std::vector<std::string>& lines) override;
  Removal Remove(const std::vector<std::string>& lines, std::size_t index) override;
  std::string VersionName(const modGeneral::VersionLine& line) const override { return line.folder; }
  bool Pending() const override { return !m_aside.empty(); }
  void Commit() override;
  std::vector<std::pair<std::string, std::string>> GiveBack() override;
  std::vector<Removal> TakeKept() override { return std::exchange(m_kept, {}); }

 private:
  // A version folder on its way out: renamed aside, deleted once the set no
  // longer lists its line.
  struct SetAside {
    std::string folder;   // the version's own name
    std::string removal;  // the removal name it has now
    std::string line;
    std::unique_ptr<Journal> journal;  // its record, held
  };
  platform::Failure refusal(const std::vector<std::string>& lines, std::size_t index, const std::string& folder);
  platform::Failure setAside(const std::string& line, const std::string& folder, const VersionWrote& wrote);
  void keep(const std::string& version, const std::string& why);

  std::vector<std::string> m_destinations;
  std::string m_set;
  std::vector<SetAside> m_aside;
  std::vector<Removal> m_kept;
};

}  // namespace storage

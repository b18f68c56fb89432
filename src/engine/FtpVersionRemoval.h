#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct BackupItem;
class clsFtpClient;

// Removing the files of FTP version lines from their servers, for the
// version rotation.
//
// A line's version folder (field 5, "/" runs collapsed) is removed only when
// it is exactly one name below the FTPFolder of an FTP destination of the
// set on the same host and port, and no line that stays names it. The walk
// logs in with the line's user and unscrambled password and lists the
// parent: a version folder it does not name is gone already; one that is a
// link (or not a folder) is refused. Otherwise it renames the version folder
// aside in its parent (".quillon-removed-" and six letters or digits; where
// the server refuses, it works in place), lists it depth first, deletes
// files and links (never entered), removes folders bottom-up and the folder
// itself last; a folder it cannot enter keeps the line. What a removal
// renamed aside and could not delete goes at the next removal in that
// parent.
namespace engine {

class FtpVersionRemover {
 public:
  enum class Outcome {
    Removed,  // the files are gone (or were already)
    Refused,  // the line breaks the rule above: it stays, nothing deleted
    Trouble,  // the server did not answer as it should: stop the FTP part
  };

  explicit FtpVersionRemover(const BackupItem& item);
  ~FtpVersionRemover();
  FtpVersionRemover(const FtpVersionRemover&) = delete;
  FtpVersionRemover& operator=(const FtpVersionRemover&) = delete;

  // `lines` are the lines that stay apart from lines[index]. Refusals and
  // trouble are logged as "Version not removed: <host> <folder>: <reason>".
  Outcome Remove(const std::vector<std::string>& lines, std::size_t index);

  // How long one command may go without an answer (15 s unless set).
  static void SetAnswerLimit(std::chrono::milliseconds limit);

 private:
  struct Destination {
    std::string host, port, folder, user;
    bool passive = true;
  };
  std::string refusal(const std::vector<std::string>& lines, std::size_t index, const std::string& folder) const;
  bool passiveFor(const std::string& line, const std::string& folder) const;
  bool run(const std::string& command, const std::function<void(clsFtpClient&)>& call, std::string& why);
  bool removeTree(const std::string& folder, int depth, std::string& why);
  bool removeVersion(const std::string& folder, const std::string& parent, std::string& why);

  std::vector<Destination> m_destinations;
  std::shared_ptr<clsFtpClient> m_client;
  int m_result = -1;
};

// "/" runs collapsed, no trailing "/" (but "/" itself).
std::string CollapseSlashes(const std::string& path);

}  // namespace engine

namespace engine {

// Rotation mode 1 with an FTP destination in use: removes the oldest FTP
// lines (never lines[0], the newest) until no more than `keep` lines stay
// beside those the rule refused; each line goes with its own files. Trouble
// with a server ends the pass. `removeLine` takes a line out of the set.
void RotateFtpLines(const BackupItem& item, std::vector<std::string>& lines, int keep,
                    const std::function<void(std::size_t)>& removeLine);

// Rotation mode 2, one FTP line: true when the line is to leave the set
// (its files removed, or it names no server to remove them from). A refused
// line counts in `refused`; trouble sets `stopped`, after which FTP lines
// are left alone.
bool FtpLineGoes(FtpVersionRemover& remover, const std::vector<std::string>& lines, std::size_t index, int& refused,
                 bool& stopped);

}  // namespace engine

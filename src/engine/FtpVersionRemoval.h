#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct BackupItem;
class clsFtpClient;
namespace ftp {
class FtpSession;
}

// Removing the files of FTP version lines from their servers, for the
// version rotation.
//
// A line's version folder (field 5, "/" runs collapsed) is removed only when
// it is exactly one name below the FTPFolder of an FTP destination of the
// set on the same host and port, and no line that stays names it. The walk
// logs in with the line's user and unscrambled password (no user: an
// anonymous log-in) and lists the parent: a version folder it does not name
// is gone already; one that is a link (or not a folder) is refused.
// Otherwise it renames the version folder aside in its parent
// (".quillon-removed-" and six letters or digits; where the server refuses,
// it works in place) and removes only what the version wrote: its archive
// (one archive) or the files its version's file list names (a file per
// upload), the folders those lie in, and the version folder last. It never
// enters any other folder. When the listings show anything else in those
// folders (a listing may show a link as what it leads to), or the version
// folder cannot be removed, nothing more is deleted, the folder gets its name
// back and the line stays. What a removal cut short left under a removal
// name is removed at the next removal in that parent only when empty.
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
  // Paths relative to the version folder.
  struct Written {
    std::set<std::string> files;
    std::set<std::string> folders;
  };
  std::string refusal(const std::vector<std::string>& lines, std::size_t index, const std::string& folder) const;
  std::string written(const std::string& line, const std::string& folder, Written& out) const;
  bool passiveFor(const std::string& line, const std::string& folder) const;
  bool run(const std::string& command, const std::function<void(clsFtpClient&)>& call, std::string& why);
  bool list(const std::string& path, std::string& why);
  bool live() const;
  clsFtpClient& client() const;
  int result() const;
  bool survey(const std::string& work, const Written& w, std::vector<std::string>& foreign, std::string& why);
  Outcome removeVersion(const std::string& folder, const std::string& parent, const Written& w, std::string& why,
                        std::string& kept);
  static std::string Named(const std::vector<std::string>& names);

  std::vector<Destination> m_destinations;
  std::unique_ptr<ftp::FtpSession> m_session;  // the session of the line being removed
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
// (its files removed, or it names no host to remove them from). A refused
// line counts in `refused`; trouble sets `stopped`, after which FTP lines
// are left alone.
bool FtpLineGoes(FtpVersionRemover& remover, const std::vector<std::string>& lines, std::size_t index, int& refused,
                 bool& stopped);

}  // namespace engine

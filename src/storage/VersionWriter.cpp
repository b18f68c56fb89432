/*
 * Builds the texts and failure records that every destination's writer shares. The two refusal
 * texts take the loaded language's text, or the English where it gives none, and fill in its
 * placeholders. The failure helpers keep a met platform::Failure whole (its path, errno and side)
 * while telling it in the words of the step that failed.
 */
#include "storage/VersionWriter.h"

#include <cstring>
#include <utility>

#include "platform/FileOps.h"
#include "platform/SourceStamp.h"
#include "platform/TextUtil.h"

namespace storage {
namespace fo = platform::fileops;
using platform::fileops::IsChangedWhileRead;

std::string StandingFolderText(const std::string& name, const std::string& destination,
                               const std::string& translated) {
  std::string text = translated;
  if (text.empty())
    text = "A folder named <name> already stands in <destination> and this program folder did not make it; "
           "nothing was written into it";
  // One pass over the translation's own text: a name holding "<destination>"
  // stays as it is.
  std::string filled;
  size_t start = 0;
  // Each "<name>" is cut out (6 characters) and only the text between is searched for
  // "<destination>", so "<name> in <destination>" with name "a" and destination "/d" gives "a in
  // /d".
  for (size_t at; (at = text.find("<name>", start)) != std::string::npos; start = at + 6)
    filled += platform::ReplaceAll(text.substr(start, at - start), "<destination>", destination) + name;
  return filled + platform::ReplaceAll(text.substr(start), "<destination>", destination);
}

std::string OwnVersionHoldsText(const std::string& name, const std::string& destination, const std::string& what,
                                const std::string& translated) {
  std::string text = translated;
  // A translation without "<what>" is replaced by the English whole, so the find below never
  // answers npos.
  if (text.find("<what>") == std::string::npos)
    text = "The folder <name> in <destination> is this set's version, but it holds what the version did not "
           "write: <what>; nothing was written into it";
  // The file names fill in last, so a name holding a placeholder stays as it is.
  const size_t at = text.find("<what>");
  // Each half around "<what>" is filled on its own; `what` goes between them untouched.
  return StandingFolderText(name, destination, text.substr(0, at)) + what +
         StandingFolderText(name, destination, text.substr(at + 6));
}

FailedFile FailedFile::From(const platform::Failure& f, std::string shown) {
  // `cause` gets the system's word only for a failure at the target that carries an errno; it is
  // "" otherwise.
  FailedFile out {f.code, f.what, std::move(shown), f.target && f.err ? std::strerror(f.err) : std::string()};
  // A source that would not hold still is no destination's fault.
  if (IsChangedWhileRead(f)) out.unreadable = f.what;
  out.met = f;
  return out;
}

platform::Failure Told(platform::Failure f, std::string what) {
  f.what = std::move(what);
  return f;
}

platform::Failure FailedFile::Whole(std::string reason) const {
  // Falls back to this file's number, description and path when no failure was met.
  return Told(met.failed() ? met : platform::Failure {number, description, path}, std::move(reason));
}

platform::Failure WrittenFailure(int err, const std::string& path, std::string what) {
  platform::Failure f = fo::TargetError(err, path);
  // Path, errno and side are set here, whatever TargetError filled in.
  f.path = path;
  f.err = err;
  f.target = true;
  return Told(std::move(f), std::move(what));
}

}  // namespace storage

// The restore's decode stage: a fetched copy made the user's file again
// under a working name beside its target, copied as it is, deciphered, or
// unpacked from its archive (an enciphered archive deciphered as the unzip
// reads it, so its plaintext is written nowhere else).
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "archive/EntryWriter.h"
#include "cipher/modHEX.h"
#include "foundation/Paths.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "restore/RestoreParts.h"
#include "restore/RestoreRun.h"
#include "restore/clsUnzip.h"

namespace restore {
namespace fo = platform::fileops;
namespace {

// What an unpacking said, sorted by entry, so that each entry that did not
// come out is given its own reason and never another entry's.
class UnzipReasons {
 public:
  explicit UnzipReasons(clsUnzip& unzip) {
    // Only warnings and errors: no line per file unpacked.
    unzip.MessageLevel(1);
    unzip.UnzipMessage = [this](std::int32_t, const std::string& m) {
      m_lines.push_back(m.empty() || m.back() != '\n' ? m : m.substr(0, m.size() - 1));
    };
    unzip.EntryMessage = [this](const std::string& entry, const std::string& m) {
      m_byEntry.emplace(entry, m);
      m_aboutEntries.insert(m);
    };
  }

  // Why the entry did not come out: its own first message, else the first
  // message about the archive as a whole, else it is not in the archive.
  std::string For(const std::string& entry) const {
    if (auto it = m_byEntry.find(entry); it != m_byEntry.end()) return "could not be unpacked (" + it->second + ")";
    if (auto general = General()) return "could not be unpacked (" + *general + ")";
    return "not in the archive";
  }

  std::optional<std::string> General() const {
    for (const std::string& line : m_lines)
      if (!m_aboutEntries.count(line)) return line;
    return std::nullopt;
  }

  // The unzip's status and its own words behind the entry's reason (the
  // entry's message, else the archive's); none while the unzip reported
  // neither.
  platform::Failure Met(const std::string& entry, std::int32_t status, const std::string& archive) const {
    std::string words;
    if (auto it = m_byEntry.find(entry); it != m_byEntry.end()) words = it->second;
    else words = General().value_or("");
    return {.code = status, .what = std::move(words), .path = archive};
  }
  // The errno of an entry whose file could not be written beside its
  // target, else 0: such a file is said to be not written, as every packing
  // mode says it, of the target and never of the working name.
  int WriteErrno(const std::string& entry) const {
    const auto it = m_byEntry.find(entry);
    return it == m_byEntry.end() ? 0 : archive::writeFailureErrno(it->second);
  }
  int SoleWriteErrno() const { return m_byEntry.empty() ? 0 : WriteErrno(m_byEntry.begin()->first); }
  // The same for an archive of one file: any entry's message is that file's.
  std::string ForSole() const { return For(m_byEntry.empty() ? std::string() : m_byEntry.begin()->first); }
  platform::Failure MetSole(std::int32_t status, const std::string& archive) const {
    return Met(m_byEntry.empty() ? std::string() : m_byEntry.begin()->first, status, archive);
  }

 private:
  std::vector<std::string> m_lines;
  std::map<std::string, std::string> m_byEntry;
  std::set<std::string> m_aboutEntries;
};

// A target whose new copy could not be written, in the words of every
// packing mode.
storage::ReadFailure notWritten(int err, const std::string& target) {
  platform::Failure met = fo::TargetError(err, target);
  return {"could not be written (" + met.what + ")", std::move(met)};
}

// 0 for a regular file (not a link) at the path, named from its folder
// where that is held; else the errno of the look at it, or EINVAL.
int notRegularIn(const fo::FolderRef& folder, const std::string& path) {
  struct stat st {};
  const int err =
      folder ? fo::StatAt(*folder, path.substr(path.rfind('/') + 1), st, false) : fo::Stat(path, st, false);
  return err != 0 ? err : S_ISREG(st.st_mode) ? 0 : EINVAL;
}

}  // namespace

// Packing mode 1: each listed file unpacked straight beside its target,
// under a working name in the target's folder, in one pass over the
// archive: nothing of the archive's plaintext is written in the program
// folder, and each target is replaced by a rename in its own folder. The
// listed empty folders take their mode and time from the archive's folder
// entries where the version's list has none: those hold no data, and only
// they are unpacked in the working folder, in the same pass.
RestoreRun::Unpacked RestoreRun::unpackArchive(const std::string& archive, const modHEX::DecipheringReader* plain) {
  Unpacked out;
  std::map<std::string, std::string> targets;
  for (const Entry& e : m_entries) {
    if (e.folder || out.places.count(e.rest)) continue;
    targets[e.rest] = e.target;
    const std::string folder = modGeneral::Basedir(e.target);
    if (WhyNot why = makeFolder(folder); why.failed()) {
      out.whyNot[e.rest] = {e.rest, std::move(why.reason), std::move(why.met)};
      continue;
    }
    sweep(folder);
    out.places[e.rest] = {folder, modGeneral::Basename(besideName(e.target))};
  }
  out.folderEntries = std::any_of(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.folder; });
  status("Status: Unzipping Files...");
  pump();
  log("Unzipping Files");
  if (out.places.empty() && !out.folderEntries) return out;
  clsUnzip unzip;
  UnzipReasons reasons(unzip);
  unzip.ZipFile(archive);
  if (plain) unzip.Reader(&plain->Archive());
  unzip.UnzipFolder(m_work + "/files");
  unzip.UseFolderNames(out.folderEntries);
  unzip.OwnArchive(true);
  // A Cancel is seen by the unpacking itself, which stops at once; what
  // it left is never placed.
  unzip.StopWanted = [this] { return stopWanted(); };
  unzip.Hold(&m_control.Pause());
  unzip.PlaceEntry([&places = out.places](const std::string& entry) {
    const auto it = places.find(entry);
    return it == places.end() ? archive::EntryPlace {} : it->second;
  });
  unzip.Unzip();
  if (unzip.LastStatus() != 0)
    log("Unzip status " + std::to_string(unzip.LastStatus()) + ": " + reasons.General().value_or(""));
  checkCancel();
  for (const auto& [entry, place] : out.places) {
    if (stages::isRegularFile(platform::JoinPath(place.folder, place.name), false)) continue;
    if (const int err = reasons.WriteErrno(entry)) {
      WhyNot why = notWritten(err, targets[entry]);
      out.whyNot[entry] = {entry, std::move(why.reason), std::move(why.met)};
    } else {
      out.whyNot[entry] = {entry, reasons.For(entry), reasons.Met(entry, unzip.LastStatus(), archive)};
    }
  }
  return out;
}

// One listed file of packing mode 0 or 2 from its fetched copy, under a
// working name beside its target (`working`): a plain copy keeps the mode
// and time the backup read with its bytes where it lies in a folder, and
// takes those the version's list records where it was downloaded.
RestoreRun::WhyNot RestoreRun::decodeOne(const Entry& e, const Stored& stored, const std::string& source,
                                         std::string& working, const fo::FolderRef& into) {
  const bool zipped = m_req.Compression == compressArchivePerFile;
  if (zipped) {
    working = stored.path;
    return unpackOne(working, modGeneral::Basename(e.rest), e.target, stored.downloaded, into);
  }
  working = besideName(e.target);
  if (m_req.Encryption == cipherBlowfish) {
    WhyNot why = decipher(stored.path, working, stored.downloaded);
    // A target that takes no data is said so as every packing mode says it.
    if (why.met.target && why.met.err != 0) return notWritten(why.met.err, e.target);
    if (!why.failed() && stored.downloaded) why = stampFromList(working, e.path);
    return why;
  }
  // A download has said where it went already.
  if (!stored.downloaded) log("Restoring File: " + source + " > " + working);
  bool sourceSide = false;
  const std::optional<Stamp> stamp = stored.downloaded ? stages::listedStamp(m_listed, e.path) : std::nullopt;
  if (const int err = copyStored(stored.path, working, stamp, sourceSide, stored.folder.get(), into.get())) {
    if (!sourceSide) return notWritten(err, e.target);
    platform::Failure met = fo::SourceError(err, stored.path);
    return {"could not be fetched (" + met.what + ")", std::move(met)};
  }
  return {};
}

// A deciphered plain copy takes the mode and time the version's list
// records; where it records none, it keeps what the cipher gave it.
RestoreRun::WhyNot RestoreRun::stampFromList(const std::string& working, const std::string& listed) {
  const std::optional<Stamp> stamp = stages::listedStamp(m_listed, listed);
  if (!stamp) return {};
  const struct timespec times[2] = {stamp->mtime, stamp->mtime};
  if (::chmod(working.c_str(), stamp->mode) != 0 || ::utimensat(AT_FDCWD, working.c_str(), times, 0) != 0) {
    platform::Failure met = fo::TargetError(errno, working);
    return {"could not be written (" + met.what + ")", std::move(met)};
  }
  return {};
}

std::unique_ptr<modHEX::DecipheringReader> RestoreRun::openDeciphered(const std::string& archive,
                                                                      platform::Failure& failure) {
  status("Status: Decrypting File");
  pump();
  log("Decrypting File");
  return modHEX::DecipheringReader::Open(archive, m_req.ArchivePassword, failure);
}

// Deciphers the stored copy into `out`, a working name beside the target.
RestoreRun::WhyNot RestoreRun::decipher(const std::string& stored, const std::string& out, bool ownCopy) {
  status("Status: Decrypting File");
  pump();
  log("Decrypting File");
  WhyNot why;
  try {
    platform::Failure f = modHEX::DecipherFile(stored, out, m_req.ArchivePassword, [this] {
      pump();
      if (m_control.Cancelled()) throw CancelExit {};
    });
    if (f.failed()) why = {"could not be deciphered (" + f.what + ")", std::move(f)};
  } catch (const std::system_error& e) {
    // No thread for the cipher's reading and writing: the file's reason,
    // with the system's number behind it.
    why = {std::string("could not be deciphered (") + e.what() + ")", stages::systemFailure(e, stored)};
  } catch (const CancelExit&) {
    if (ownCopy) fo::RemoveFile(stored);
    throw;
  }
  if (why.failed()) return why;
  checkCancel();
  return {};
}

// A one-file archive of packing mode 2: it must hold exactly the expected
// file, which is unpacked beside its target under a working name; an
// enciphered one is deciphered as it is read, so its plaintext is written
// nowhere else. On success `archive` names the unpacked file.
RestoreRun::WhyNot RestoreRun::unpackOne(std::string& archive, const std::string& expected, const std::string& target,
                                         bool ownCopy, const fo::FolderRef& into) {
  std::unique_ptr<modHEX::DecipheringReader> plain;
  platform::Failure met;  // the failure behind `why`, where one was met
  if (m_req.Encryption == cipherBlowfish) {
    plain = openDeciphered(archive, met);
    if (!plain) return {"could not be deciphered (" + met.what + ")", std::move(met)};
  }
  // One pass: the unzip checks that the archive holds this one file and
  // nothing else before it writes it, beside its target under a working
  // name (nothing else: no extraction folder).
  clsUnzip unzip;
  UnzipReasons reasons(unzip);
  unzip.ZipFile(archive);
  if (plain) unzip.Reader(&plain->Archive());
  unzip.OwnArchive(true);
  unzip.SoleEntry(expected);
  unzip.UseFolderNames(false);
  const std::string working = besideName(target);
  const fo::FolderRef held = into && into->Holds(working) ? into : fo::FolderRef {};
  const archive::EntryPlace at {modGeneral::Basedir(working), modGeneral::Basename(working), held};
  unzip.PlaceEntry([&at](const std::string&) { return at; });
  unzip.StopWanted = [this] { return stopWanted(); };
  unzip.Hold(&m_control.Pause());
  status("Status: Unzipping Files...");
  pump();
  log("Unzipping File");
  unzip.Unzip();
  status("Status: Finished Extracting " + modGeneral::Basename(archive));
  if (m_control.Cancelled()) {
    // The working folder and the working names go at the cancel exit.
    plain.reset();
    if (ownCopy) fo::RemoveFile(archive);
    checkCancel();
  }
  std::string why;
  if (unzip.LastStatus() == archive::uzstatus::NoMatch) {
    // The archive is not what the list says it is: the unzip's status, about
    // the archive read.
    met = {.code = unzip.LastStatus(), .what = "the archive does not hold exactly this file", .path = archive};
    why = "could not be unpacked (" + met.what + ")";
  } else if (const int err = unzip.LastStatus() != 0 ? reasons.SoleWriteErrno() : 0) {
    WhyNot written = notWritten(err, target);
    why = std::move(written.reason);
    met = std::move(written.met);
    log("Unzip status " + std::to_string(unzip.LastStatus()) + ": " + why);
  } else if (unzip.LastStatus() != 0) {
    // The one file's own message, else the archive's.
    why = reasons.ForSole();
    met = reasons.MetSole(unzip.LastStatus(), archive);
    if (why == "not in the archive") why = "could not be unpacked (status " + std::to_string(unzip.LastStatus()) + ")";
    log("Unzip status " + std::to_string(unzip.LastStatus()) + ": " + why);
  } else if (const int err = notRegularIn(held, working)) {
    // The unzip answered success, yet no file lies under the working name.
    met = fo::TargetError(err, working);
    why = "could not be unpacked";
  }
  plain.reset();
  if (why.empty()) archive = working;
  return {std::move(why), std::move(met)};
}

}  // namespace restore

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Failure.h"
#include "platform/FileOps.h"

// How the restore reaches a stored version: one reader for one version,
// made by its kind's Storage from the version's line (Storage::Reader). It
// lists the version's stored files and fetches them one by one; the
// restore reads what it is given and never asks where that came from.
namespace storage {

// How a step of reading a version ended: nothing failed (no reason), or the
// reason a restore lists and the failure behind it, where one was met.
struct ReadFailure {
  std::string reason;
  platform::Failure met = {};
  // It holds for every later fetch of the same reader too (a refused
  // log-in, a server given up on): the restore tells it once.
  bool lasting = false;
  bool failed() const { return !reason.empty(); }
};

// A stored file of a version: its path below the version's folder
// ("sub/a.txt.zip"), and its length in bytes where the place tells it (-1
// where it does not).
struct StoredEntry {
  std::string name;
  std::int64_t length = -1;
  bool operator==(const StoredEntry&) const = default;
};

// A stored file fetched to be read: where its bytes are now, whether that is
// a download of the reader's (which keeps no mode and time of its own and
// which the caller removes once read) or the version's own copy read where
// it lies, and its length where the fetch found it. A copy read where it
// lies may come with its folder held open (`folder`), so that it is opened
// from there by its last name rather than by its whole path again.
struct Fetched {
  std::string path;
  bool downloaded = false;
  std::optional<std::int64_t> length;
  platform::fileops::FolderRef folder = {};
};

// What a run lends the storage working for it: where it logs and shows
// what is done, its pause point, and its Cancel.
class RunReports {
 public:
  virtual ~RunReports() = default;
  virtual void Log(const std::string& text) = 0;
  virtual void Status(const std::string& text) = 0;
  // A pause point that keeps the windows answering.
  virtual void Pump() = 0;
  virtual bool Cancelled() const = 0;
  // Throws the run's own exit when it is cancelled; returns otherwise.
  virtual void CheckCancel() = 0;
};

// What the run reading a version lends its reader.
class ReadingRun : public RunReports {
 public:
  // Bytes of the running download so far, and its whole length (-1
  // unknown).
  virtual void Progress(std::int64_t /*bytes*/, std::int64_t /*total*/) {}
};

// How a reader reaches a server: its passive switch (as the set keeps it
// for that server), and the watchdog of each log-in: an attempt without an
// answer after `watchdogTicks` ticks of `watchdogTick` is given up, and
// after `connectAttempts` such failures the server counts as unreachable.
struct ReachRules {
  bool passive = true;
  int watchdogTicks = 31;
  std::chrono::milliseconds watchdogTick {1000};
  int connectAttempts = 4;
};

// A version read from a disk or a server is outside input: its listing may
// not grow without end nor lead the walk round in circles.
inline constexpr std::size_t kMaxStoredNames = 1000000;
inline constexpr int kMaxStoredDepth = 64;

class VersionReader {
 public:
  // Where a download lands: a path in a folder of the run's own, asked for
  // only when the fetch downloads.
  using Landing = std::function<std::string()>;

  VersionReader() = default;
  virtual ~VersionReader() = default;
  VersionReader(const VersionReader&) = delete;
  VersionReader& operator=(const VersionReader&) = delete;

  // The lines the restore's log gives the version's place.
  virtual std::vector<std::string> Described() const = 0;
  // Shows and logs that a restore reads the version from here.
  virtual void Announce() = 0;
  // Whether the line names a place the files could be read from: nothing
  // failed, or why not (and then nothing is read).
  virtual ReadFailure Reachable() const = 0;
  // The version as a failure of all its files names it: its folder, or its
  // server and folder.
  virtual std::string Where() const = 0;
  // The path of a stored file as the reader fetches it and a failure names
  // it.
  virtual std::string PathOf(const std::string& name) const = 0;
  // The folder on this machine the stored copies are read in, where they
  // lie (so several may be read side by side, and the version's empty
  // folders stand there too); "" where each is downloaded.
  virtual std::string ReadInPlace() const = 0;

  // Every stored file below the version's folder, sorted by name, with its
  // length where the place tells it: links are neither listed nor followed,
  // a listed name that is empty, "." or ".." or holds "/" is left out, so
  // nothing outside the version is ever named. Bounded in names and depth.
  // Opens what it needs (a server's log-in) and keeps it until Close.
  virtual ReadFailure List(std::vector<StoredEntry>& entries) = 0;
  // Fetches the stored file `name` (below the version's folder): in a
  // folder it is read where it lies and must be a regular file there; from
  // a server it is downloaded to `landing` on a log-in of its own, and
  // counts as fetched only on the server's success (whatever arrived
  // otherwise is deleted).
  virtual ReadFailure Fetch(const std::string& name, const Landing& landing, Fetched& got) = 0;
  // Where the stored file `name` lies, for a reader that reads in place:
  // its path and its folder held open, not looked at (no length), so the
  // look may be made on another thread with LookAtStored. False, with
  // nothing given, where each file is downloaded.
  virtual bool Locate(const std::string& /*name*/, Fetched& got) {
    got = {};
    return false;
  }
  // Ends what the reader holds open, politely where it can.
  virtual void Close() {}
};

}  // namespace storage

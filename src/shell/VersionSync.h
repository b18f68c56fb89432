#pragma once

#include <string>

// The version rotation of one set, as a job of its own: the run queue starts
// it when no run, restore or other job is under way and nothing waits below
// it, never inside a set load. Implementations read the set from its file
// when they start, delete only a version folder exactly one name below a
// destination of the set (a folder, or the remote folder of an FTP
// destination), never the destination itself, never the newest version and
// never a path with "..", and write what they removed into that set's file
// by name.
class VersionSync {
 public:
  virtual ~VersionSync() = default;
  virtual void RotateSet(const std::string& name) = 0;
};

// Where the catalogue asks for a rotation when it has loaded a set that keeps
// more version lines (iQuantity) than it asks for (iKeep). The request is
// queued and returns at once; loading a set opens no connection and deletes
// nothing itself.
class RotationRequests {
 public:
  virtual ~RotationRequests() = default;
  // `text` is the set text the load read; a request for a text the last
  // rotation of the set left unchanged is dropped, so a version the
  // rotation may not remove does not start it again at every load.
  virtual void QueueRotation(const std::string& name, int iKeep, int iQuantity, const std::string& text) = 0;
};

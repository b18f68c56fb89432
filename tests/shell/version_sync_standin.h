#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shell/VersionSync.h"

// Takes the rotation's place in the shell's tests: records each call and
// deletes nothing.
class VersionSyncStandIn : public VersionSync {
 public:
  void SyncVersions(std::vector<std::string>&, int iKeep, int iQuantity, std::string&) override {
    m_calls.emplace_back(iKeep, iQuantity);
  }
  // (keep, count) of every call, in order.
  const std::vector<std::pair<int, int>>& Calls() const { return m_calls; }

 private:
  std::vector<std::pair<int, int>> m_calls;
};

#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/VersionSync.h"

// Takes the rotation's place in the shell's tests: records each request and
// each job, and deletes nothing.
class VersionSyncStandIn : public VersionSync, public RotationRequests {
 public:
  void QueueRotation(const std::string&, int iKeep, int iQuantity, const std::string&) override {
    m_calls.emplace_back(iKeep, iQuantity);
  }
  void RotateSet(const std::string& name) override {
    m_rotated.push_back(name);
    if (onRotate) onRotate(name);
  }
  // (keep, count) of every request, in order.
  const std::vector<std::pair<int, int>>& Calls() const { return m_calls; }
  // The sets whose rotation ran, in order.
  const std::vector<std::string>& Rotated() const { return m_rotated; }
  std::function<void(const std::string&)> onRotate;

 private:
  std::vector<std::pair<int, int>> m_calls;
  std::vector<std::string> m_rotated;
};

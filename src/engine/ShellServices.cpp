#include "engine/ShellServices.h"

#include "foundation/SetText.h"

namespace engine {
namespace {

class NoRows : public modGeneral::SetRowView {
 public:
  bool HasSelectedRow() const override { return false; }
  void SetColumn(int, const std::string&) override {}
  void ClearFileView() override {}
  void AddFileLine(const std::string&) override {}
  void RedrawFileView() override {}
};

class Headless : public ShellServices {
 public:
  void SetSelectedRowStatus(const std::string&, int) override {}
  bool SelectedSetIs(const std::string&) const override { return false; }
  modGeneral::SetRowView& SetRows() override { return m_rows; }
  void SetRecorded(const std::string&) override {}
  void DueScan(bool) override {}
  bool MainWindowVisible() const override { return false; }
  bool MainWindowMinimized() const override { return false; }
  void RestoreMainWindow() override {}
  void MinimizeAndHideMainWindow() override {}

 private:
  NoRows m_rows;
};

// The pointer lives in a function-local static, so it starts as nullptr before any call reaches
// it.
ShellServices*& installed() {
  static ShellServices* services = nullptr;
  return services;
}

}  // namespace

ShellServices& Shell() {
  static Headless headless;
  // The pointer is checked on every call, so installing services or passing nullptr takes effect
  // at once. The caller keeps ownership.
  return installed() ? *installed() : headless;
}

void SetShellServices(ShellServices* services) { installed() = services; }

}  // namespace engine

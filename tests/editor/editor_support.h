#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QRect>
#include <QWidget>
#include <gtest/gtest.h>

#include "common/test_set.h"
#include "editor/WizardItem.h"
#include "common/testenv.h"
#include "editor/EditorHost.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/ProgramStart.h"
#include "foundation/SetFile.h"
#include "foundation/SetParse.h"
#include "foundation/modLanguages.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/FormModel.h"
#include "platform/MsgBox.h"
#include "platform/RegStore.h"

namespace editortest {

// The main window as the editor sees it: every call recorded.
class RecordingHost : public editor::EditorHost {
 public:
  void setNewItem(bool value) override { calls.push_back(std::string("newItem ") + (value ? "True" : "False")); }
  void setModified(bool value) override { calls.push_back(std::string("Modified ") + (value ? "True" : "False")); }
  void reloadSelecting(const std::string& name) override { calls.push_back("reloadSelecting " + name); }
  const SetState& LoadedSet() const override { return TestSet(); }
  void showMailPreferencesOver(QWidget& window) override {
    calls.push_back("mailPreferences over " + window.objectName().toStdString());
  }
  std::vector<std::string> calls;
};

// A fresh program: default messages, no sets, a fixed clock.
class EditorWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ResetAppState();
    editor::ResetWizardItem();
    TestSet() = SetState {};
    ResetErrorState();
    ResetProgramStart();
    modLanguages::LoadDefaultMessages();
    ProgramStart().ProgramTitle = "Quillon 0.1";
    ProgramStart().AppStartDate = "2026-12-09";
    ProgramStart().AppStartTime = "10:30:00";
    platform::Forms::Reset();
    platform::SetNow({2026, 12, 9, 10, 30, 0});
    platform::fileops::RemoveTree(modGeneral::DataFolder());
    // No preference an earlier case stored (a mail recipient) reaches this one.
    platform::fileops::RemoveFile(platform::RegStore::MachineHivePath());
    m_base = testenv::MakeScratchFolder("editor");
  }
  void TearDown() override {
    EXPECT_EQ(platform::msgbox_test::PendingAnswers(), 0u) << "queued answers left over";
    platform::Forms::Reset();
  }

  // The message boxes shown so far, their texts in order.
  static std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& r : platform::msgbox_test::Records())
      if (r.kind == "msgbox") out.push_back(r.prompt);
    return out;
  }
  static void Answer() { platform::msgbox_test::QueueAnswer(platform::vbOK); }

  // A stored set loaded as the main window loads it.
  static void LoadSet(const std::string& name) {
    const std::string text = modGeneral::ReadSetText(name);
    const auto parsed = modGeneral::ParseSetText(name, text);
    ASSERT_TRUE(parsed.ok) << parsed.reason;
    SetState& s = TestSet();
    s.CurrentItem = parsed.set.item;
    s.ProjectData = text;
    s.globalfiles = parsed.set.files;
    s.globalVersions = parsed.set.versions;
  }
  static void InstallSet(const std::string& name, const std::string& text) {
    testenv::WriteFile(modGeneral::SetFilePath(name), text);
  }

  static int Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_mode & 0777;
  }

  std::string m_base;
  RecordingHost m_host;
};

// The widgets Tab visits in a shown window, in its order: those in sight and
// enabled that take focus by Tab (a focus proxy's inner parts count once).
inline std::vector<QWidget*> TabChain(QWidget& window) {
  std::vector<QWidget*> chain;
  for (QWidget* w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain())
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
        window.isAncestorOf(w))
      chain.push_back(w);
  return chain;
}

// Where Tab leaves the layout's order (top to bottom, and left to right
// within a row, rows told apart by not overlapping), the two widgets; "" when
// it keeps to it.
inline std::string TabOrderBreak(QWidget& window) {
  const std::vector<QWidget*> chain = TabChain(window);
  auto rect = [&](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
  for (size_t i = 1; i < chain.size(); ++i) {
    const QRect a = rect(chain[i - 1]), b = rect(chain[i]);
    const bool sameRow = a.top() <= b.bottom() && b.top() <= a.bottom();
    if (sameRow ? a.left() < b.left() : a.top() < b.top()) continue;
    return chain[i - 1]->objectName().toStdString() + " (" + chain[i - 1]->metaObject()->className() + ") before " +
           chain[i]->objectName().toStdString() + " (" + chain[i]->metaObject()->className() + ")";
  }
  return "";
}

}  // namespace editortest

#pragma once
// Cases that drive one page of the wizard as the user drives it.

#include <memory>

#include "editor/frmWizard.h"
#include "editor_support.h"
#include "platform/FormModel.h"

namespace editortest {

// Every case with a fresh wizard, loaded as the main window loads it.
class WizardWindowTest : public EditorWindowTest {
 protected:
  void SetUp() override {
    EditorWindowTest::SetUp();
    m_wizard = std::make_unique<frmWizard>(m_host);
    platform::Forms::Load(*m_wizard);
  }
  void TearDown() override {
    m_wizard.reset();
    EditorWindowTest::TearDown();
  }

  std::unique_ptr<frmWizard> m_wizard;
};

}  // namespace editortest

/*
 * Builds the shared window of the two file tools from a FileToolDesign: the file row with its
 * picker, a second row whose control names and caption come from the design, the action, Close and
 * a status line. Escape, Enter and closing are set up once here for both tools. Work is a scope
 * guard that marks the window busy and turns off the picker and the action while a tool's job
 * runs.
 */
#include "restoreview/FileToolWindow.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace restore {

// The load name is built once from the design name, e.g. "frmDecrypt.Form_Load", and used for
// error reports when loading.
FileToolWindow::FileToolWindow(const FileToolDesign& d, QWidget* parent)
    : FormWindow(parent), m_loadName(std::string(d.name) + ".Form_Load") {
  setObjectName(d.name);
  setWindowTitle(d.title);
  Label1 = addControl("Label", "Label1", new QLabel(d.fileCaption, this));
  Text1 = addControl("TextBox", "Text1", new QLineEdit(this));
  Command1 = addControl("CommandButton", "Command1", new QPushButton("...", this));
  m_rowLabel = addControl("Label", d.rowLabel, new QLabel(d.rowCaption, this));
  m_rowBox = addControl("TextBox", d.rowBox, new QLineEdit(this));
  if (d.rowIsSecret) m_rowBox->setEchoMode(QLineEdit::Password);
  Command2 = addControl("CommandButton", "Command2", new QPushButton(d.action, this));
  cmdClose = addControl("CommandButton", "cmdClose", new QPushButton("Close", this));
  lblStatus = addControl("SkinLabel", "lblStatus", new QLabel("Status:", this));

  auto* layout = new QGridLayout(this);
  layout->addWidget(Label1, 0, 0);
  layout->addWidget(Text1, 0, 1);
  layout->addWidget(Command1, 0, 2);
  layout->addWidget(m_rowLabel, 1, 0);
  layout->addWidget(m_rowBox, 1, 1);
  layout->addWidget(Command2, 2, 2);
  layout->addWidget(cmdClose, 3, 2);
  layout->addWidget(lblStatus, 3, 0, 1, 2);
  resize(480, 140);

  connect(Command1, &QPushButton::clicked, this, &FileToolWindow::Command1_Click);
  connect(Command2, &QPushButton::clicked, this, &FileToolWindow::Command2_Click);
  connect(cmdClose, &QPushButton::clicked, this, &FileToolWindow::cmdClose_Click);
  EscapeCloses();
  // Enter presses the action button, so it goes the same way as a click.
  EnterPresses(Command2);
  UnloadOnClose();
}

void FileToolWindow::Form_Load() { LoadLanguageAndSkin(m_loadName); }

// The flag and the buttons are set in the constructor and cleared in the destructor, so leaving
// the scope by return or by throw turns them back on.
FileToolWindow::Work::Work(FileToolWindow& window) : m_window(window) {
  m_window.m_busy = true;
  m_window.Command1->setEnabled(false);
  m_window.Command2->setEnabled(false);
}

FileToolWindow::Work::~Work() {
  m_window.m_busy = false;
  m_window.Command1->setEnabled(true);
  m_window.Command2->setEnabled(true);
}

}  // namespace restore

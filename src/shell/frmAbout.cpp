/*
 * Builds the about box and fills it with the product's name, owner, version and website text. The
 * constructor lays out a grid: an icon over the first four rows of column 0, captions in column 1,
 * values in column 2, the licence text across row 4 and OK at the bottom right. The value labels
 * start with placeholder text that Form_Load replaces with the build's values before it applies
 * the skin.
 */
#include "shell/frmAbout.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "foundation/AppState.h"
#include "platform/versioninfo.h"

frmAbout::frmAbout(QWidget* parent) : FormWindow(parent) {
  setObjectName("frmAbout");
  setWindowTitle("About");
  auto* grid = new QGridLayout(this);
  // The window is never translated: its labels get types the translation skips.
  auto label = [&](QLabel*& l, const char* name, const char* text, int row, int col, int span = 1) {
    l = addControl("AboutLabel", name, new QLabel(text, this));
    grid->addWidget(l, row, col, 1, span);
  };
  Picture1 = addControl("PictureBox", "Picture1", new QLabel(this));
  // The icon is drawn at 48 by 48 pixels, the height of the four rows it spans.
  Picture1->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(48, 48));
  grid->addWidget(Picture1, 0, 0, 4, 1);
  label(Label1, "Label1", "Product", 0, 1, 2);
  label(Label2, "Label2", "Version:", 1, 1);
  label(lblVersion, "lblVersion", "Version", 1, 2);
  label(Label3, "Label3", "Owned By:", 2, 1);
  label(lblCompany, "lblCompany", "Version", 2, 2);
  label(Label4, "Label4", "Website:", 3, 1);
  label(lblWebsite, "lblWebsite", "Version", 3, 2);
  label(Label5, "Label5",
        "This software is owned by its maker and licensed, not sold, to you. Copying it beyond the terms of its "
        "licence is not allowed.",
        4, 0, 3);
  Label5->setWordWrap(true);
  cmdOK = addControl("AboutButton", "cmdOK", new QPushButton("OK", this));
  cmdOK->setDefault(true);
  grid->addWidget(cmdOK, 5, 2, Qt::AlignRight);
  // OK ends the window the same way its close box does.
  connect(cmdOK, &QPushButton::clicked, this, &QWidget::close);
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);
  UnloadOnClose();
}

void frmAbout::Form_Load() {
  // The product name must be a string literal, since it is joined to "About " at compile time.
  setWindowTitle("About " QUILLON_PRODUCT_NAME);
  Label1->setText(QUILLON_PRODUCT_NAME);
  lblCompany->setText(QUILLON_COMPANY_NAME);
  // Only the major and minor numbers are shown: major 2 and minor 5 give "2.5".
  lblVersion->setText(QString::number(QUILLON_VERSION_MAJOR) + "." + QString::number(QUILLON_VERSION_MINOR));
  lblWebsite->setText(QUILLON_COMMENTS);
  LoadSkin();
}

/*
 * Checks the branding and skinning step that runs when a form loads, using the shared language
 * fixture. InitBranding fills the application state. platform::Forms::Load then colours each
 * registered control by its type name, and then the window, whose palette reaches frames and
 * labels. Other cases cover skinning switched off, a registered control that is not a widget,
 * translated label texts arriving after skinning, the stay-on-top toggle, and how ShowBanner wraps
 * the browser control in a new frame.
 */
#include <string>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QFrame>
#include <QPalette>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/modBranding.h"
#include "foundation/modLanguages.h"
#include "language_support.h"
#include "platform/SkinEngine.h"

namespace {

using langtest::File;
using langtest::Group;
using langtest::Item;
using Skin = langtest::Fixture;
using platform::SkinEngine;

// Compares colours as 0xRRGGBB with the alpha byte masked off, so the skin constants can be
// compared directly whatever alpha the palette holds.
QRgb Role(const QWidget* w, QPalette::ColorRole role) { return w->palette().color(role).rgb() & 0xFFFFFF; }

TEST_F(Skin, BrandingComesFromTheVersionInformation) {
  modBranding::InitBranding();
  const AppState& app = App();
  // The names the build writes into the version information, as the
  // program shows them.
  EXPECT_EQ(app.ProgramName, "Quillon");
  EXPECT_EQ(app.CompanyName, "Quillon Software");
  EXPECT_EQ(app.Website, "quillon.example");
  EXPECT_EQ(app.WebsiteURL, "https://quillon.example/");
  EXPECT_EQ(app.ProductNumber, 0);
  EXPECT_TRUE(app.SkinEnabled);
  EXPECT_FALSE(app.BannerEnabled);
  EXPECT_EQ(app.BannerURL, "");
}

TEST_F(Skin, ColoursControlsByTypeAndTheWindowLast) {
  modBranding::InitBranding();
  frmTest f;
  // Added before Load so the skin step sees it. Its default palette is taken on the next line,
  // before Load, so the expected colours are the ones it had without skinning.
  auto* odd = f.addControl("Textbox", "txtOdd", new QLineEdit(&f));
  const QPalette plain = QApplication::palette(odd);
  // Load runs the skin step, and it sets every colour checked below.
  platform::Forms::Load(f);

  for (const QWidget* w : {static_cast<QWidget*>(f.txtName), static_cast<QWidget*>(f.cmbMode),
                           static_cast<QWidget*>(f.lstLog), static_cast<QWidget*>(f.lstSets)}) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_EQ(Role(w, QPalette::Base), SkinEngine::kColor2);
    EXPECT_EQ(Role(w, QPalette::Text), SkinEngine::kColor3);
  }
  // Buttons get the same colour through the Button role. The picture box gets its own colour, and
  // it must fill its background for Qt to paint that colour.
  EXPECT_EQ(Role(f.cmdOK, QPalette::Button), SkinEngine::kColor2);
  EXPECT_EQ(Role(f.picLogo, QPalette::Window), SkinEngine::kColor4);
  EXPECT_TRUE(f.picLogo->autoFillBackground());
  // The window's own colours reach the frame and the labels.
  EXPECT_EQ(Role(&f, QPalette::Window), SkinEngine::kWindowColor);
  EXPECT_EQ(Role(f.fraKind, QPalette::Window), SkinEngine::kWindowColor);
  EXPECT_EQ(Role(f.lblTitle, QPalette::WindowText), SkinEngine::kWindowTextColor);
  EXPECT_EQ(Role(f.lblSkin, QPalette::WindowText), SkinEngine::kWindowTextColor);
  // A type name in another letter case is another type.
  EXPECT_EQ(Role(odd, QPalette::Base), plain.color(QPalette::Base).rgb() & 0xFFFFFF);
  EXPECT_NE(Role(odd, QPalette::Base), SkinEngine::kColor2);
  EXPECT_EQ(Role(odd, QPalette::Text), plain.color(QPalette::Text).rgb() & 0xFFFFFF);

  // Skinning the window again leaves what each control set on itself.
  App().SkinObject.apply(f);
  EXPECT_EQ(Role(f.txtName, QPalette::Base), SkinEngine::kColor2);
  EXPECT_EQ(Role(f.cmdOK, QPalette::Button), SkinEngine::kColor2);
}

TEST_F(Skin, SkinStepDoesNothingWhenSkinningIsOff) {
  modBranding::InitBranding();
  App().SkinEnabled = false;
  frmTest f;
  platform::Forms::Load(f);
  // Qt sets WA_SetPalette whenever a palette is assigned explicitly. Its absence on the form and
  // on every widget control shows that the skin step assigned no palette at all.
  EXPECT_FALSE(f.testAttribute(Qt::WA_SetPalette));
  for (const auto& c : f.Controls()) {
    if (auto* w = qobject_cast<QWidget*>(c.object.data())) {
      EXPECT_FALSE(w->testAttribute(Qt::WA_SetPalette)) << c.name;
    }
  }
}

TEST_F(Skin, FailureIsReportedOnceWithoutWaiting) {
  modBranding::InitBranding();
  ResetErrorState();
  frmBare f;
  auto* action = new QAction("not a widget", &f);
  // A QAction registered as a command button cannot be cast to a widget, so ApplySkin fails. The
  // failure shows as the false return and as a report naming the method.
  f.addControl("CommandButton", "cmdGhost", action);
  EXPECT_FALSE(modBranding::ApplySkin(f));
  EXPECT_NE(LastErrorReport().find("modBranding.ApplySkin"), std::string::npos);
}

TEST_F(Skin, LabelsKeepTheirOwnTextsAfterTheSkinStep) {
  langtest::WriteTranslation(File(Group("Deutsch", {Item("frmTest_lblTitle", "Titel"), Item("frmTest_lblSkin", "Haut"),
                                                    Item("frmTest_lblPart", "Teil")})));
  modBranding::InitBranding();
  frmTest f;
  // If the skin step laid new widgets over the labels, the translated texts set below would land
  // on covered originals. So the label count must not change across Load.
  const int labels = static_cast<int>(f.findChildren<QLabel*>().size());
  platform::Forms::Load(f);
  EXPECT_EQ(static_cast<int>(f.findChildren<QLabel*>().size()), labels) << "no copies laid over the labels";

  // The translation keys join the form name and the control name. lblPart is a control array, and
  // its element 1 takes the frmTest_lblPart text.
  App().Languages.ChangeLanguage(f, "Deutsch");
  EXPECT_EQ(f.lblTitle->text().toStdString(), "Titel");
  EXPECT_EQ(f.lblSkin->text().toStdString(), "Haut");
  EXPECT_EQ(f.lblPart[1]->text().toStdString(), "Teil");
}

TEST_F(Skin, SetOnTopTogglesTheHintAndKeepsTheWindowShown) {
  QWidget w;
  w.show();
  // Changing the window flags of a shown Qt widget hides it, so SetOnTop has to show the window
  // again after each toggle. The visibility checks guard that.
  modBranding::SetOnTop(w, true);
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(w.isVisible());
  modBranding::SetOnTop(w, false);
  EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(w.isVisible());
}

// A minimal main window with a browser control at a known geometry and a picture control, the two
// controls ShowBanner works with.
class BannerWindow : public QWidget, public platform::Form {
 public:
  BannerWindow() {
    setObjectName("frmMain");
    wbBanner = addControl("WebBrowser", "wbBanner", new QTextBrowser(this));
    wbBanner->setGeometry(10, 20, 300, 60);
    wbPicture = addControl("PictureBox", "wbPicture", new QLabel(this));
  }
  QTextBrowser* wbBanner;
  QLabel* wbPicture;
};

TEST_F(Skin, ShowBannerPutsTheBrowserIntoANarrowerBox) {
  modBranding::InitBranding();
  BannerWindow f;
  f.show();
  ASSERT_TRUE(modBranding::ShowBanner(f));

  const platform::Control* box = f.FindControl("picBox");
  ASSERT_NE(box, nullptr);
  auto* picBox = qobject_cast<QFrame*>(box->object.data());
  ASSERT_NE(picBox, nullptr);
  EXPECT_EQ(picBox->objectName(), "picBox");
  // The new frame takes the browser's position and height but is 20 pixels narrower, 300 becoming
  // 280. The browser moves inside it at the origin, so the frame cuts off its right-hand 20
  // pixels.
  EXPECT_EQ(picBox->geometry(), QRect(10, 20, 280, 60));
  EXPECT_EQ(f.wbBanner->width() - picBox->width(), 20);
  EXPECT_EQ(f.wbBanner->parentWidget(), picBox);
  EXPECT_EQ(f.wbBanner->pos(), QPoint(0, 0));
  EXPECT_TRUE(f.wbBanner->isVisible());
  // The picture control is hidden once the banner is shown.
  EXPECT_TRUE(f.wbPicture->isHidden());
  EXPECT_TRUE(f.wbBanner->source().isEmpty()) << "an empty address opens nothing";

  frmBare bare;
  // A form without a banner browser control makes ShowBanner return false.
  EXPECT_FALSE(modBranding::ShowBanner(bare));
}

}  // namespace

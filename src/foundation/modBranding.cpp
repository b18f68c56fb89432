/*
 * Sets the program's branding values in App() and styles windows: control palettes chosen by type
 * name, the skin engine's look on the form widget, the banner view and the stays-on-top flag.
 * ApplySkin and ShowBanner do their work inside guarded and return its bool result; a Raise in
 * their bodies is how a missing widget or control ends the call.
 */
#include "foundation/modBranding.h"

#include <QColor>
#include <QDesktopServices>
#include <QFrame>
#include <QPalette>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "platform/FormModel.h"
#include "platform/versioninfo.h"

namespace modBranding {
namespace {

bool isTextOrListType(const std::string& t) {
  return t == "TextBox" || t == "ComboBox" || t == "FileListBox" || t == "DirListBox" || t == "DriveListBox" ||
         t == "ListBox" || t == "ListView";
}

// Raises error 438 for a control whose object is not a widget, rather than handing back null.
QWidget* widgetOf(const platform::Control& c) {
  auto* w = qobject_cast<QWidget*>(c.object.data());
  if (!w) Raise(438, "Object doesn't support this property or method");
  return w;
}

// The palette is copied, changed role by role and then set back whole, since setPalette replaces
// the widget's palette.
void setRoles(QWidget& w, std::initializer_list<std::pair<QPalette::ColorRole, std::uint32_t>> roles) {
  QPalette pal = w.palette();
  for (const auto& [role, rgb] : roles) pal.setColor(role, QColor::fromRgb(rgb));
  w.setPalette(pal);
}

ArgValue formArg(platform::Form& window) { return ArgValue::Object(window.FormName()); }

// fromUserInput turns a plain path into a file URL and a bare host name into an http one. A local
// file opens inside the browser, http and https go to the desktop's browser, and any other scheme
// is ignored.
void openBanner(QTextBrowser& browser, const std::string& address) {
  if (address.empty()) return;
  QUrl url = QUrl::fromUserInput(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
  if (url.isLocalFile()) browser.setSource(url);
  else if (url.scheme() == "http" || url.scheme() == "https") QDesktopServices::openUrl(url);
}

}  // namespace

void InitBranding() {
  AppState& app = App();
  app.ProgramName = QUILLON_PRODUCT_NAME;
  app.CompanyName = QUILLON_COMPANY_NAME;
  app.Website = QUILLON_COMMENTS;
  app.ProductNumber = 0;
  app.SkinEnabled = true;
  app.BannerEnabled = false;
  app.BannerURL.clear();
  // Joined by string literal concatenation at compile time, so QUILLON_COMMENTS must expand to a
  // string literal.
  app.WebsiteURL = "https://" QUILLON_COMMENTS "/";
}

void SetControlColors(platform::Form& window, std::uint32_t c2, std::uint32_t c3, std::uint32_t c4,
                      std::uint32_t /*c5*/) {
  for (const auto& c : window.Controls()) {
    if (!c.object) continue;
    if (c.type == "CommandButton") {
      setRoles(*widgetOf(c), {{QPalette::Button, c2}});
    } else if (isTextOrListType(c.type)) {
      setRoles(*widgetOf(c), {{QPalette::Base, c2}, {QPalette::Text, c3}});
    } else if (c.type == "PictureBox") {
      QWidget* w = widgetOf(c);
      setRoles(*w, {{QPalette::Window, c4}});
      // Without autofill a plain widget does not paint its Window role.
      w->setAutoFillBackground(true);
    }
  }
}

bool ApplySkin(platform::Form& window) {
  return guarded(
      "modBranding.ApplySkin(frm)", [&] { return Args {formArg(window)}; },
      [&] {
        // Controls are coloured before the skin is applied to the form widget.
        const platform::SkinEngine& skin = App().SkinObject;
        SetControlColors(window, skin.Color(2), skin.Color(3), skin.Color(4), skin.Color(5));
        QWidget* w = window.FormWidget();
        if (!w) Raise(91, "Object variable or With block variable not set");
        skin.apply(*w);
      });
}

bool ShowBanner(platform::Form& window) {
  return guarded(
      "modBranding.ShowBanner(frm)", [&] { return Args {formArg(window)}; },
      [&] {
        const platform::Control* bannerControl = window.FindControl("wbBanner");
        const platform::Control* pictureControl = window.FindControl("wbPicture");
        auto* banner = bannerControl ? qobject_cast<QTextBrowser*>(bannerControl->object.data()) : nullptr;
        QWidget* picture = pictureControl ? qobject_cast<QWidget*>(pictureControl->object.data()) : nullptr;
        QWidget* owner = banner ? banner->parentWidget() : nullptr;
        if (!banner || !picture || !owner) Raise(91, "Object variable or With block variable not set");

        // Windows measure in pixels here.
        constexpr int kMargin = 20;
        // Registering the frame with the form lets it be found as "picBox"; its parent is the
        // banner's parent, so it takes the banner's place.
        auto* picBox = window.addControl("PictureBox", "picBox", new QFrame(owner));
        picBox->setFrameShape(QFrame::NoFrame);
        picBox->setGeometry(banner->x(), banner->y(), banner->width() - kMargin, banner->height());
        banner->setParent(picBox);
        // The banner's coordinates are now relative to the frame, so this puts it at the frame's
        // corner.
        banner->move(0, 0);
        picBox->show();
        picBox->update();
        banner->show();
        picture->hide();
        openBanner(*banner, App().BannerURL);
      });
}

void SetOnTop(QWidget& window, bool onTop) {
  bool shown = window.isVisible();
  window.setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  // Changing a window flag hides a shown window.
  if (shown) window.show();
}

}  // namespace modBranding

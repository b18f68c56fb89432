#include "shell/frmSplash.h"

#include <QLabel>
#include <QVBoxLayout>

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/modBranding.h"
#include "foundation/modRegistry.h"
#include "platform/ServiceMode.h"
#include "platform/versioninfo.h"
#include "shell/StartMode.h"
#include "shell/frmMain.h"

frmSplash::frmSplash(frmMain& main, QWidget* parent)
    : FormWindow(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_main(main) {
  setObjectName("frmSplash");
  setWindowTitle(QUILLON_PRODUCT_NAME);
  auto* layout = new QVBoxLayout(this);
  Image1 = addControl("Image", "Image1", new QLabel(this));
  Image1->setTextFormat(Qt::PlainText);
  Image1->setText(QUILLON_PRODUCT_NAME);
  QFont big = Image1->font();
  big.setPointSize(big.pointSize() * 3);
  big.setBold(true);
  Image1->setFont(big);
  Image1->setAlignment(Qt::AlignCenter);
  Label3 = addControl("Label", "Label3", new QLabel("Backups made simple", this));
  Label3->setAlignment(Qt::AlignCenter);
  layout->addWidget(Image1, 1);
  layout->addWidget(Label3);
  resize(420, 240);
  Timer2.setInterval(2);
  addControl("Timer", "Timer2", &Timer2);
  connect(&Timer2, &QTimer::timeout, this, &frmSplash::Timer2_Timer);
}

void frmSplash::Form_Load() {
  // Starts that nobody watches show no splash either.
  std::string chkSplash = "0";
  guarded("frmSplash.Form_Load", NoArgs,
          [&] { chkSplash = modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", "chkSplash", "0"); });
  m_staysHidden = chkSplash == "1" || shell::QuietCommandLine();
  if (m_staysHidden) setVisible(false);
  modBranding::InitBranding();
  LoadSkin();
  Timer2.start();
}

void frmSplash::Timer2_Timer() {
  intTemp = static_cast<std::int16_t>(intTemp + 2);
  if (intTemp != 150) return;
  Timer2.stop();
  platform::Forms::Load(m_main);
  // A load step that ended the program (a refused service start) leaves
  // nothing to show.
  if (!platform::Forms::IsLoaded(m_main)) {
    hide();
    return;
  }
  // "/silent" and service starts keep the window out of sight; a silent
  // start with no tray icon to open it from shows it minimised instead.
  if (shell::CommandLine() == "/silent") {
    if (!m_main.TrayIconWasUp()) m_main.showMinimized();
  } else if (!platform::ServiceMode) {
    m_main.show();
  }
  hide();
  setVisible(false);
}

// Every control test measures and draws text in DejaVu Sans 9 pt, so text
// sizes do not depend on the fonts of the machine.
#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <gtest/gtest.h>

namespace {

class DejaVuEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    QFont font(QStringLiteral("DejaVu Sans"), 9);
    QApplication::setFont(font);
    const QString family = QFontInfo(QApplication::font()).family();
    ASSERT_EQ(family.toStdString(), "DejaVu Sans")
        << "the control tests need the font DejaVu Sans (Debian package fonts-dejavu-core)";
  }
};

const auto* const g_environment = testing::AddGlobalTestEnvironment(new DejaVuEnvironment);

}  // namespace

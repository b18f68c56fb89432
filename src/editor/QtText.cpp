#include "editor/QtText.h"

#include <QLineEdit>
#include <QTreeWidgetItem>

#include "foundation/ProgramStart.h"
#include "platform/MsgBox.h"

namespace editor {
namespace {

// The bytes ride in a role (tree items) or a property (text boxes) of their
// own, so nothing that reads the shown text can lose them.
constexpr int kPathBytesRole = Qt::UserRole + 0x70;
constexpr const char* kPathBytes = "quillonPathBytes";
constexpr const char* kPathShown = "quillonPathShown";
constexpr const char* kDesignTip = "quillonDesignTip";

QByteArray bytesOf(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }
std::string fromBytes(const QByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

}  // namespace

bool IsUtf8(const std::string& s) { return ss(qs(s)) == s; }

QString ShownPath(const std::string& path) { return qs(path); }

QString PathTip(const std::string& path) {
  if (IsUtf8(path)) return QString();
  return QStringLiteral("This name holds bytes that are not UTF-8; they are shown as \uFFFD and kept unchanged.");
}

void ShowPath(QTreeWidgetItem& item, int column, const std::string& path) {
  item.setText(column, ShownPath(path));
  item.setToolTip(column, PathTip(path));
  item.setData(column, kPathBytesRole, bytesOf(path));
}

std::string PathOf(const QTreeWidgetItem& item, int column) {
  const QVariant bytes = item.data(column, kPathBytesRole);
  return bytes.isValid() ? fromBytes(bytes.toByteArray()) : ss(item.text(column));
}

void ShowPath(QLineEdit& box, const std::string& path) {
  const QString shown = ShownPath(path);
  box.setText(shown);
  box.setProperty(kPathBytes, bytesOf(path));
  box.setProperty(kPathShown, shown);
  if (!box.property(kDesignTip).isValid()) box.setProperty(kDesignTip, box.toolTip());
  const QString design = box.property(kDesignTip).toString();
  const QString tip = PathTip(path);
  box.setToolTip(tip.isEmpty() ? design : design.isEmpty() ? tip : design + "\n" + tip);
}

std::string PathOf(const QLineEdit& box) {
  const QVariant shown = box.property(kPathShown);
  if (shown.isValid() && shown.toString() == box.text()) return fromBytes(box.property(kPathBytes).toByteArray());
  return ss(box.text());
}

bool HoldsUnreadableEdit(const QLineEdit& box) {
  const QVariant shown = box.property(kPathShown);
  if (shown.isValid() && shown.toString() == box.text()) return false;
  return box.text().contains(QChar::ReplacementCharacter);
}

void PageMessage(const std::string& text) {
  platform::MsgBox(text, platform::vbExclamation, ProgramStart().ProgramTitle);
}

}  // namespace editor

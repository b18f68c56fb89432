/*
 * Keeps a path's exact bytes beside its readable text in tree items and text boxes, and names
 * fields by their labels for messages. ShowPath writes the shown text, a tooltip for a name that
 * is not UTF-8, and the raw bytes. PathOf gives the bytes back only while the shown text is
 * unchanged, and converts what is there otherwise. A text box keeps its designed tooltip from the
 * first call, so later calls build the tip from it. FieldName and CaptionText find a box's label
 * through its buddy and strip the access-key ampersands and closing colon, for ShowFieldRefusal
 * and UnreadableEdit to use.
 */
#include "editor/QtText.h"

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidgetItem>

#include "editor/DestinationChecks.h"
#include "foundation/ProgramStart.h"
#include "foundation/modLanguages.h"
#include "platform/MsgBox.h"

namespace editor {
namespace {

// The bytes ride in a role (tree items) or a property (text boxes) of their
// own, so nothing that reads the shown text can lose them.
constexpr int kPathBytesRole = Qt::UserRole + 0x70;
constexpr const char* kPathBytes = "quillonPathBytes";
// The text as it was shown, compared with the current text: while the two are equal the box is
// unedited and its stored bytes still stand.
constexpr const char* kPathShown = "quillonPathShown";
// The tooltip the box had before the first ShowPath, so later calls rebuild the tip from it
// instead of stacking path notes.
constexpr const char* kDesignTip = "quillonDesignTip";

// Both copies go by size, so zero bytes and bytes that are not UTF-8 pass through unchanged either
// way.
QByteArray bytesOf(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }
std::string fromBytes(const QByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

}  // namespace

// A string counts as UTF-8 when decoding and re-encoding it gives the same bytes back; invalid
// sequences come back changed.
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

// An item shown without ShowPath has no bytes role, so its text is converted instead.
std::string PathOf(const QTreeWidgetItem& item, int column) {
  const QVariant bytes = item.data(column, kPathBytesRole);
  return bytes.isValid() ? fromBytes(bytes.toByteArray()) : ss(item.text(column));
}

void ShowPath(QLineEdit& box, const std::string& path) {
  const QString shown = ShownPath(path);
  box.setText(shown);
  box.setProperty(kPathBytes, bytesOf(path));
  box.setProperty(kPathShown, shown);
  // Only the first call records the design tooltip; later calls find the property already set and
  // leave it.
  if (!box.property(kDesignTip).isValid()) box.setProperty(kDesignTip, box.toolTip());
  const QString design = box.property(kDesignTip).toString();
  const QString tip = PathTip(path);
  // Design tip and path note are joined by a newline when both exist; either one alone stands by
  // itself, and two empty ones leave no tip.
  box.setToolTip(tip.isEmpty() ? design : design.isEmpty() ? tip : design + "\n" + tip);
}

std::string PathOf(const QLineEdit& box) {
  const QVariant shown = box.property(kPathShown);
  // A text that differs from what was shown was typed by the user and is converted as typed; the
  // stored bytes apply only to the unchanged text.
  if (shown.isValid() && shown.toString() == box.text()) return fromBytes(box.property(kPathBytes).toByteArray());
  return ss(box.text());
}

bool HoldsUnreadableEdit(const QLineEdit& box) {
  const QVariant shown = box.property(kPathShown);
  if (shown.isValid() && shown.toString() == box.text()) return false;
  // An unchanged box never counts, even when it shows replacement characters, because its bytes
  // are still intact.
  return box.text().contains(QChar::ReplacementCharacter);
}

std::string UnreadableEdit(const QWidget& box) {
  return modLanguages::Message("MSG_UNREADABLE_NAME", {{"<field>", FieldName(box)}});
}

std::string CaptionText(QString text) {
  const QString ampersand(QChar(0xE000));  // a written "&&" stands for one "&"
  text.replace(QStringLiteral("&&"), ampersand);
  // Every remaining single ampersand is an access-key marker and is removed, then the literal ones
  // return. Example: "Save && &Quit:" becomes "Save & Quit:", and the colon goes below, leaving
  // "Save & Quit".
  text.remove(QChar('&'));
  text.replace(ampersand, QStringLiteral("&"));
  text = text.trimmed();
  // Trimmed again after the colon goes, so no blank that stood before the colon stays.
  if (text.endsWith(':')) text.chop(1);
  return ss(text.trimmed());
}

std::string FieldName(const QWidget& box) {
  // Every label in the box's window is searched, and the first whose buddy is this box gives the
  // name.
  if (const QWidget* window = box.window())
    for (const QLabel* label : window->findChildren<QLabel*>())
      if (label->buddy() == &box) return CaptionText(label->text());
  return {};
}

void ShowFieldRefusal(QWidget& dialog, const FieldRefusal& refusal) {
  // The refusal names its control by object name; when no child has that name, the message shows
  // an empty field name and the focus does not move.
  auto* box = dialog.findChild<QWidget*>(qs(refusal.control));
  const std::string name = box ? FieldName(*box) : std::string();
  platform::MsgBox(modLanguages::FillIn(refusal.message, {{"<field>", name}}), platform::vbExclamation,
                   ProgramStart().ProgramTitle);
  if (box) box->setFocus();
}

void PageMessage(const std::string& text) {
  platform::MsgBox(text, platform::vbExclamation, ProgramStart().ProgramTitle);
}

}  // namespace editor

#pragma once

#include <string>

#include <QString>

#include "platform/QtString.h"

class QLineEdit;
class QTreeWidgetItem;
class QWidget;

// Texts cross into widgets as UTF-8 and come back as UTF-8 bytes.
namespace editor {

using platform::qs;
using platform::ss;

// Paths are bytes, and a name on disk need not be UTF-8 (disks from older
// systems). A widget shows such a name readably, with replacement
// characters and a tooltip that says so, and the path's own bytes travel
// beside the text: whatever the user did not edit comes back byte for byte.
// Every place the editor shows a path goes through these.
bool IsUtf8(const std::string& s);
// The readable form of a path: the path itself when it is UTF-8.
QString ShownPath(const std::string& path);
// The tooltip of a path that is not UTF-8; empty for one that is.
QString PathTip(const std::string& path);

// A tree item's column showing a path, which keeps its bytes.
void ShowPath(QTreeWidgetItem& item, int column, const std::string& path);
std::string PathOf(const QTreeWidgetItem& item, int column);

// A text box showing a path. The box's text as shown gives back the path's
// bytes; a text the user changed is read as typed.
void ShowPath(QLineEdit& box, const std::string& path);
std::string PathOf(const QLineEdit& box);
// True when the box holds a text the user changed that still carries a
// replacement character of a name shown unreadably: it can name no path
// the user meant.
bool HoldsUnreadableEdit(const QLineEdit& box);
// Why a box that HoldsUnreadableEdit is refused, in the loaded language,
// naming the box as its label does.
std::string UnreadableEdit(const QWidget& box);

// A caption as the window shows it: without its access key's "&" and its
// closing colon.
std::string CaptionText(QString text);
// The name of a box as its label shows it, in the window's language; empty
// when no label names it.
std::string FieldName(const QWidget& box);

struct FieldRefusal;
// Shows a refusal of a dialog's field, its "<field>" named as the field's
// label shows it, and puts the focus in that field.
void ShowFieldRefusal(QWidget& dialog, const FieldRefusal& refusal);

// A message of an editor page: the exclamation icon, titled with the
// program's title.
void PageMessage(const std::string& text);

}  // namespace editor

/*
 * Serves file icons by index from one process-wide table and paints them. IconTable starts with
 * the provider's generic file, folder and drive icons at 0, 1 and 2, and appends any other icon it
 * meets. It deduplicates first by QIcon cache key, then by a hash of the 16x16 image. ItemIndex
 * turns a key into an index. ItemPicture, ItemCopyOfIcon, DrawImage and ImagePictureStrip then
 * fetch that index and render it at the instance's icon size. TranslateColor maps OLE colour
 * values, taking system colours from the application palette.
 */
#include "editor/cVBALSysImageList.h"

#include <sys/stat.h>

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>
#include <QPalette>
#include <QScreen>

namespace {

// The one icon table every instance shares.
class IconTable {
 public:
  static IconTable& Instance() {
    static IconTable table;
    return table;
  }

  // The index of the icon, appended on first sight. Providers may hand out
  // a new icon object for the same picture, so a picture already held
  // keeps its index.
  int IndexOf(const QIcon& icon) {
    // A null icon maps to 0, the generic file slot.
    if (icon.isNull()) return 0;
    // Fast path: this icon object has been seen before.
    if (auto it = m_byKey.constFind(icon.cacheKey()); it != m_byKey.constEnd()) return *it;
    // Content is hashed from a 16x16 rendering only, so icons that differ only at larger sizes
    // share one index.
    const QImage image = icon.pixmap(QSize(16, 16)).toImage();
    const size_t content = qHashBits(image.constBits(), static_cast<size_t>(image.sizeInBytes()));
    int index;
    if (auto it = m_byContent.constFind(content); it != m_byContent.constEnd()) {
      index = *it;
    } else {
      // The new index is the table size before the push; for example, the first icon after the
      // three generic ones gets 3.
      index = static_cast<int>(m_icons.size());
      m_icons.push_back(icon);
      m_byContent.insert(content, index);
    }
    // The key is recorded even on a content match, so the next lookup of this object skips the
    // rendering.
    m_byKey.insert(icon.cacheKey(), index);
    return index;
  }

  QIcon At(int index) const {
    // Out-of-range indexes give a null QIcon.
    return index >= 0 && index < static_cast<int>(m_icons.size()) ? m_icons[static_cast<size_t>(index)] : QIcon();
  }

  const QFileIconProvider& Provider() const { return m_provider; }

 private:
  // The generic icons are registered by key only, not by content. A later icon that renders
  // identically to one of them, but has a different key, is appended as a new entry.
  IconTable() {
    for (auto type :
         {QAbstractFileIconProvider::File, QAbstractFileIconProvider::Folder, QAbstractFileIconProvider::Drive}) {
      const QIcon icon = m_provider.icon(type);
      m_byKey.insert(icon.cacheKey(), static_cast<int>(m_icons.size()));
      m_icons.push_back(icon);
    }
  }

  QFileIconProvider m_provider;
  std::vector<QIcon> m_icons;
  QHash<qint64, int> m_byKey;
  QHash<size_t, int> m_byContent;
};

// Red goes in the low byte, green next, blue above; for example, (0x12, 0x34, 0x56) gives
// 0x563412.
std::uint32_t toOle(const QColor& c) {
  return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
         (static_cast<std::uint32_t>(c.blue()) << 16);
}

// Inverse of toOle; bits above 24 are ignored.
QColor fromOle(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The palette colour of each system colour index 0 to 30.
QColor systemColour(int index) {
  const QPalette p = QApplication::palette();
  switch (index) {
    case 0: return p.color(QPalette::Mid);        // scroll bar
    case 1: return p.color(QPalette::Window);     // desktop
    case 2: return p.color(QPalette::Highlight);  // active caption
    case 3: return p.color(QPalette::Inactive, QPalette::Highlight);
    case 4: return p.color(QPalette::Window);           // menu
    case 5: return p.color(QPalette::Base);             // window background
    case 6: return p.color(QPalette::Shadow);           // window frame
    case 7: return p.color(QPalette::WindowText);       // menu text
    case 8: return p.color(QPalette::Text);             // window text
    case 9: return p.color(QPalette::HighlightedText);  // caption text
    case 10: return p.color(QPalette::Button);          // active border
    case 11: return p.color(QPalette::Button);          // inactive border
    case 12: return p.color(QPalette::Dark);            // application workspace
    case 13: return p.color(QPalette::Highlight);
    case 14: return p.color(QPalette::HighlightedText);
    case 15: return p.color(QPalette::Button);                    // button face
    case 16: return p.color(QPalette::Dark);                      // button shadow
    case 17: return p.color(QPalette::Disabled, QPalette::Text);  // grey text
    case 18: return p.color(QPalette::ButtonText);
    case 19: return p.color(QPalette::Inactive, QPalette::HighlightedText);
    case 20: return p.color(QPalette::Light);     // button highlight
    case 21: return p.color(QPalette::Shadow);    // 3-D dark shadow
    case 22: return p.color(QPalette::Midlight);  // 3-D light
    case 23: return p.color(QPalette::ToolTipText);
    case 24: return p.color(QPalette::ToolTipBase);
    case 25: return p.color(QPalette::Button);
    case 26: return p.color(QPalette::Link);       // hot-tracked item
    case 27: return p.color(QPalette::Highlight);  // caption gradients
    case 28: return p.color(QPalette::Inactive, QPalette::Highlight);
    case 29: return p.color(QPalette::Highlight);  // menu highlight
    // Index 30 and any other value fall through to the window colour.
    default: return p.color(QPalette::Window);     // menu bar
  }
}

}  // namespace

int cVBALSysImageList::SystemColourDepth() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->depth() : 0;
}

// No resources are allocated; only the handle is chosen. Width 16 gives kSmallList, and 32 or more
// gives kLargeList.
bool cVBALSysImageList::Create() {
  Destroy();
  m_hIml = m_iconSizeX < 32 ? kSmallList : kLargeList;
  return true;
}

int cVBALSysImageList::ItemIndex(const QVariant& key, bool lookOnDisk) const {
  // Null or invalid keys give 0.
  if (key.isNull() || !key.isValid()) return 0;
  bool numeric = false;
  const double number = key.toDouble(&numeric);
  // A non-text number is truncated by the cast, so 2.7 gives 2 and -1 stays -1; callers treat
  // negatives as no icon.
  if (numeric && key.typeId() != QMetaType::QString) return static_cast<int>(number);
  // Text that reads as a number is reparsed from its trimmed form and truncated the same way.
  if (numeric) return static_cast<int>(key.toString().trimmed().toDouble());
  const QString path = key.toString();
  if (path.isEmpty()) return 0;
  IconTable& table = IconTable::Instance();
  if (!lookOnDisk) {
    // By name alone: the icon of an ordinary file of that name.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    // Falls back to the generic icon name when the specific one is not in the theme; if neither is
    // found, the result is 0.
    const QIcon themed = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    return themed.isNull() ? 0 : table.IndexOf(themed);
  }
  const QByteArray native = path.toUtf8();
  struct stat st {};
  // Paths that stat cannot reach give 0 before any icon work.
  if (::stat(native.constData(), &st) != 0) return 0;
  // The root is tested only after a successful stat and takes the drive slot, 2.
  if (path == "/") return 2;
  // Only folders and regular files are looked at: opening a FIFO would block.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return 0;
  // The provider's icon for the real file; IndexOf appends it if it is new.
  return table.IndexOf(table.Provider().icon(QFileInfo(path)));
}

QIcon cVBALSysImageList::IconAt(int index) const { return IconTable::Instance().At(index); }

QPixmap cVBALSysImageList::ItemPicture(const QVariant& key) const {
  const int index = ItemIndex(key, false);
  // Only a negative numeric key reaches the null branch. An index past the table gives a null
  // icon, which IconToPicture also turns into a null pixmap.
  return index < 0 ? QPixmap() : IconToPicture(IconAt(index));
}

QIcon cVBALSysImageList::ItemCopyOfIcon(const QVariant& key) const {
  const int index = ItemIndex(key, false);
  return index < 0 ? QIcon() : IconAt(index);
}

void cVBALSysImageList::DrawImage(const QVariant& key, QPainter& painter, int x, int y, bool selected, bool cut,
                                  bool disabled, std::uint32_t cutColour, int /*externalList*/) const {
  const int index = ItemIndex(key, false);
  if (index < 0) return;
  // Every list handle names the one shared table, so the external list and
  // the held one draw the same icons.
  const QIcon icon = IconAt(index);
  if (icon.isNull()) return;
  // Cut items are also taken in Selected mode before the blend.
  const QIcon::Mode mode = (selected || cut) ? QIcon::Selected : QIcon::Normal;
  if (cut) {
    const std::int64_t translated = TranslateColor(cutColour);
    // A cut colour that cannot be translated (-1) falls back to system colour 5, the window
    // background.
    const QColor colour = translated < 0 ? systemColour(5) : fromOle(static_cast<std::uint32_t>(translated));
    QPixmap pixmap = icon.pixmap(iconSize(), mode);
    QPainter blend(&pixmap);
    // SourceAtop paints only where the icon is opaque, so transparent margins stay clear; at
    // opacity 0.5 each covered pixel is half icon, half colour.
    blend.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    blend.setOpacity(0.5);
    blend.fillRect(pixmap.rect(), colour);
    blend.end();
    painter.drawPixmap(x, y, pixmap);
  } else if (!disabled) {
    painter.drawPixmap(x, y, icon.pixmap(iconSize(), mode));
  } else {
    // The disabled form applies only when the item is not cut; selection is ignored here.
    painter.drawPixmap(x, y, icon.pixmap(iconSize(), QIcon::Disabled));
  }
}

QPixmap cVBALSysImageList::ImagePictureStrip(const std::vector<QVariant>& keys, std::uint32_t background,
                                             bool lookOnDisk) const {
  // A zero handle (Create not called, or Destroy called since) or an empty key list gives a null
  // pixmap.
  if (m_hIml == 0 || keys.empty()) return {};
  // One icon width per key; for example, three keys at 16x16 give a 48x16 strip.
  QPixmap strip(static_cast<int>(keys.size()) * m_iconSizeX, m_iconSizeY);
  const std::int64_t colour = TranslateColor(background);
  // A background that cannot be translated becomes black.
  strip.fill(colour < 0 ? QColor(Qt::black) : fromOle(static_cast<std::uint32_t>(colour)));
  QPainter painter(&strip);
  for (size_t i = 0; i < keys.size(); ++i)
    painter.drawPixmap(static_cast<int>(i) * m_iconSizeX, 0, IconAt(ItemIndex(keys[i], lookOnDisk)).pixmap(iconSize()));
  painter.end();
  return strip;
}

QPixmap cVBALSysImageList::IconToPicture(const QIcon& icon) const {
  return icon.isNull() ? QPixmap() : icon.pixmap(iconSize());
}

QPixmap cVBALSysImageList::BitmapToPicture(const QImage& bitmap) {
  return bitmap.isNull() ? QPixmap() : QPixmap::fromImage(bitmap);
}

std::int64_t cVBALSysImageList::TranslateColor(std::uint32_t colour) {
  const std::uint32_t high = colour >> 24;
  // High byte 0x00 is plain RGB and 0x02 is palette-relative; both keep the low 24 bits, so
  // 0x02123456 gives 0x123456.
  if (high == 0x00 || high == 0x02) return colour & 0xFFFFFF;
  // For example, 0x80000005 gives the palette's window background, while 0x8000001F (index 31) and
  // any other high byte give -1.
  if (high == 0x80 && (colour & 0xFFFFFF) <= 30) return toOle(systemColour(static_cast<int>(colour & 0xFFFFFF)));
  return -1;
}

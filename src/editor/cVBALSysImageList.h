#pragma once

#include <cstdint>
#include <vector>

#include <QIcon>
#include <QPixmap>
#include <QVariant>

class QPainter;

// The program's system image list: one table of file, folder and drive
// icons shared by every instance, handed out by index. Indexes 0, 1 and 2
// are the generic file, folder and drive icons; any other icon is appended
// the first time it is met. Icons come from the same provider as the main
// window's file view, so a file shows one icon everywhere.
class cVBALSysImageList {
 public:
  cVBALSysImageList() = default;
  ~cVBALSysImageList() { Destroy(); }
  cVBALSysImageList(const cVBALSysImageList&) = delete;
  cVBALSysImageList& operator=(const cVBALSysImageList&) = delete;

  // Handles: 1 for the small-icon list (icon width below 32), 2 for the large one.
  static constexpr int kSmallList = 1;
  static constexpr int kLargeList = 2;

  // Bits per pixel of the screen, 0 when there is none.
  int SystemColourDepth() const;

  // Takes the handle of the list that fits the icon width; always succeeds.
  bool Create();
  // Forgets the handle.
  void Destroy() { m_hIml = 0; }
  // Takes the handle again (as Create, the result dropped).
  void Clear() { Create(); }
  int hIml() const { return m_hIml; }

  int IconSizeX() const { return m_iconSizeX; }
  void setIconSizeX(int v) { m_iconSizeX = v; }
  int IconSizeY() const { return m_iconSizeY; }
  void setIconSizeY(int v) { m_iconSizeY = v; }

  // The icon index of a key. A number, or a text that reads as one, is its
  // own index. A path is looked up on disk when lookOnDisk (folders and the
  // root get their own icons; anything that is not a regular file, folder or
  // the root gives 0), else by its name alone, as an ordinary file of that
  // name. Missing paths and null keys give 0.
  int ItemIndex(const QVariant& key, bool lookOnDisk) const;

  // The key's icon (by name) at the icon size; null for a negative index.
  QPixmap ItemPicture(const QVariant& key) const;
  QIcon ItemCopyOfIcon(const QVariant& key) const;
  // The icon of an index; null outside the table.
  QIcon IconAt(int index) const;

  // Draws the key's icon at (x, y): selected or cut in the selected form,
  // cut also blended half with the cut colour (the window background when
  // the colour cannot be translated), disabled in the disabled form of this
  // table's icon. Cut wins over disabled. externalList names the list to
  // draw from (0: the held one); every list shares this table.
  void DrawImage(const QVariant& key, QPainter& painter, int x, int y, bool selected, bool cut, bool disabled,
                 std::uint32_t cutColour, int externalList) const;

  // The keys' icons side by side on the background colour; null without a
  // handle or keys.
  QPixmap ImagePictureStrip(const std::vector<QVariant>& keys, std::uint32_t background, bool lookOnDisk) const;

  QPixmap IconToPicture(const QIcon& icon) const;
  static QPixmap BitmapToPicture(const QImage& bitmap);

  // An OLE colour as 0x00BBGGRR: plain and palette-relative colours give
  // their low 24 bits, system colours (high byte 0x80, index 0 to 30) the
  // matching palette colour, anything else -1.
  static std::int64_t TranslateColor(std::uint32_t colour);

 private:
  QSize iconSize() const { return QSize(m_iconSizeX, m_iconSizeY); }

  int m_hIml = 0;
  int m_iconSizeX = 16;
  int m_iconSizeY = 16;
};

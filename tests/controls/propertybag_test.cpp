/*
 * Checks PropertyBag's text form. Every value type must survive toBytes and fromBytes with its key
 * order kept. A missing key, or a key read as another type, must give the caller's default.
 * LF-only line ends must be accepted. Any malformed line must make fromBytes return false and
 * leave the bag empty.
 */
#include <QFont>
#include <QImage>
#include <gtest/gtest.h>

#include "controls/PropertyBag.h"

using controls::PropertyBag;

namespace {

TEST(PropertyBag, StoredFormKeepsEveryTypeAndOrder) {
  QImage pic(2, 2, QImage::Format_RGB32);
  pic.setPixel(0, 0, qRgb(1, 2, 3));
  pic.setPixel(1, 0, qRgb(250, 0, 0));
  pic.setPixel(0, 1, qRgb(0, 250, 0));
  pic.setPixel(1, 1, qRgb(0, 0, 250));
  QFont font(QStringLiteral("DejaVu Sans"), 11);
  font.setBold(true);
  // The caption holds CR LF, a literal backslash, a control byte and escaped bytes, which together
  // exercise each escape of the string form.
  const std::string caption = "Line\r\nA&&B \\x \x01 \xC3\xA4";

  PropertyBag bag;
  // The smallest 32-bit long and 16-bit integer test the signed ranges at their lower ends.
  bag.writeLong("L", -2147483647 - 1);
  bag.writeInteger("I", -32768);
  bag.writeBoolean("B", true);
  bag.writeString("S", caption);
  bag.writeFont("F", font);
  bag.writePicture("P", pic);
  // A null picture is stored too. It keeps its place in the key order and reads back null.
  bag.writePicture("NONE", QImage());

  const std::string bytes = bag.toBytes();
  // The control byte may appear only escaped. The expected line shows CR and LF written as \r and
  // \n, a backslash doubled, 0x01 as \x01, and the line ending in CR LF.
  EXPECT_EQ(bytes.find('\x01'), std::string::npos);
  EXPECT_NE(bytes.find("S=String:Line\\r\\nA&&B \\\\x \\x01 \xC3\xA4\r\n"), std::string::npos) << bytes;

  PropertyBag back;
  ASSERT_TRUE(PropertyBag::fromBytes(bytes, back));
  EXPECT_EQ(back.keys(), (std::vector<std::string> {"L", "I", "B", "S", "F", "P", "NONE"}));
  EXPECT_EQ(back.readLong("L", 0), -2147483647 - 1);
  EXPECT_EQ(back.readInteger("I", 0), -32768);
  EXPECT_TRUE(back.readBoolean("B", false));
  EXPECT_EQ(back.readString("S", ""), caption);
  EXPECT_EQ(back.readFont("F", QFont()), font);
  EXPECT_EQ(back.readPicture("P").convertToFormat(QImage::Format_RGB32), pic);
  EXPECT_TRUE(back.readPicture("NONE").isNull());
  // Re-encoding the bag that was read gives the same bytes, so the text form is stable.
  EXPECT_EQ(back.toBytes(), bytes);
}

// Reading an existing key as another type gives the default, as N read with readInteger or T read
// with readBoolean.
TEST(PropertyBag, MissingKeysAndOtherTypesReadAsDefault) {
  PropertyBag bag;
  bag.writeLong("N", 5);
  bag.writeString("T", "x");
  EXPECT_EQ(bag.readLong("missing", 7), 7);
  EXPECT_EQ(bag.readInteger("N", 3), 3);
  EXPECT_TRUE(bag.readBoolean("T", true));
  EXPECT_EQ(bag.readString("N", "d"), "d");
}

TEST(PropertyBag, LfOnlyLinesAreRead) {
  PropertyBag bag;
  ASSERT_TRUE(PropertyBag::fromBytes("A=Long:1\nB=Boolean:0\n", bag));
  EXPECT_EQ(bag.readLong("A", 0), 1);
  EXPECT_FALSE(bag.readBoolean("B", true));
}

TEST(PropertyBag, MalformedInputGivesFalseAndAnEmptyBag) {
  // The cases cover a missing '=', an empty key, a missing ':', an unknown type, trailing junk,
  // Long and Integer overflow, a boolean other than 0 or 1, bad or cut escapes, a raw control byte
  // and pictures that fail to decode.
  const char* bad[] = {
      "A=Long:1\r\nnoequals\r\n",
      "=Long:1\r\n",
      "A=Long1\r\n",
      "A=Double:1\r\n",
      "A=Long:12x\r\n",
      "A=Long:99999999999\r\n",
      "A=Integer:40000\r\n",
      "A=Boolean:yes\r\n",
      "A=String:bad\\q\r\n",
      "A=String:cut\\x4\r\n",
      "A=String:raw\x01tab\r\n",
      "A=Picture:%%%\r\n",
      "A=Picture:aGVsbG8=\r\n",
  };
  for (const char* text : bad) {
    PropertyBag bag;
    // The stale key shows that a failed parse clears what the bag held before, rather than just
    // adding nothing.
    bag.writeLong("stale", 1);
    EXPECT_FALSE(PropertyBag::fromBytes(text, bag)) << text;
    EXPECT_TRUE(bag.empty()) << text;
  }
}

}  // namespace

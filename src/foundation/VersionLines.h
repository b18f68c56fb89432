#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Failure.h"

// Version lines and the file list kept for each version.
//
// A version line is "|"-separated fields. A line none of whose values holds
// "|" or "%" is written as it always was; otherwise every field is escaped
// ("%" as "%25", "|" as "%7C") and one field "%" is appended, which no
// escaped value can be. Lines without that last field are read as they
// stand, so lines written earlier read exactly as before.
//
// Each version's file list lives in data/versions/, named by a hash of what
// identifies its stored archive (kind, host, folder, archive path: the same
// things that make a new line replace an old one), so the name never exceeds
// the file name limits whatever the folder and set names.
namespace modGeneral {

// One version line, field by field. A folder ("LAN") line holds kind,
// folder, archive, created, sizeKb, compression, cipher and
// archivePassword, in that order; an FTP line holds kind, user, password,
// host, port and then the same six from folder on. Lines of any other kind
// (a mail line some earlier program wrote) have only their kind read.
struct VersionLine {
  std::string kind;             // "LAN", "FTP", or as the line has it
  std::string user;             // FTP: the log-in name
  std::string password;         // FTP: scrambled as the set file keeps it (ToggleCharHighBit)
  std::string host;             // FTP: the server
  std::string port;             // FTP: as text, as stored
  std::string folder;           // the version's folder
  std::string archive;          // the archive's path (the folder, "/", the name, ".bf" when enciphered)
  std::string created;          // date and time of the delivery, as text
  std::string sizeKb;           // size in KB, as text
  std::string compression;      // "0" none, "1" one archive, "2" one archive per file
  std::string cipher;           // "0" none, "1" Blowfish
  std::string archivePassword;  // in clear, as the set keeps it
  // Fields the line holds (0 for a line made here): fewer than its kind's
  // count for a line cut short, whose missing fields read as "".
  size_t fieldsStored = 0;
  // The text the line was read from. The writer gives it back unchanged while
  // the fields above are as read, so a line read from a set file writes back
  // byte for byte, whatever form an earlier version gave it.
  std::string stored;

  bool IsFolder() const { return kind == "LAN"; }
  bool IsFtp() const { return kind == "FTP"; }
  // The line holds every field of its kind (a folder or FTP line).
  bool Whole() const;
};

// The one reader and the one writer of version lines.
VersionLine ParseVersionLine(const std::string& text);
std::string FormatVersionLine(const VersionLine& line);

// A version line's size field: a length in bytes as KB, in decimal with as
// many fraction digits as it needs (at most ten: a byte is 0.0009765625 KB),
// so that every length up to 2^63-1 bytes reads back exactly. Earlier
// versions wrote the KB rounded to 15 significant digits
// (platform::FormatNumber), the same text up to about 90 TiB.
std::string SizeKbText(std::int64_t bytes);
// The bytes a size field records, read only in a form its writer gives it:
// the one above, or the earlier one for lines written before; -1 for any
// other text ("00012", "12.50", "0.0004", a sign, an exponent or a blank).
std::int64_t SizeKbBytes(std::string_view text);

// A version exists when every destination that took it stored it whole: one
// failed or cancelled delivery of it, or no delivery at all, and there is
// none. `delivered` holds each such destination's outcome.
bool VersionExists(std::initializer_list<bool> delivered);

// data/versions/<16 hex digits>.lst for a LAN or FTP line; "" otherwise.
std::string VersionListPath(const VersionLine& line);
std::string VersionListPath(const std::string& line);

// A version's list. Lists made before sizes were kept hold one path a line.
// A list that records sizes starts with the line "#<TAB>bytes"; each line
// after it is the path, a TAB, and the length in bytes of the file as the
// version stores it (after packing and ciphering), or nothing after the TAB
// where that is not known. The length is split off at the last TAB, so a
// path may hold TABs itself; the first line of such a list is no absolute
// path, so no list written before is ever read as one with sizes. Paths
// never hold CR or LF (the run leaves such files out of its list).
//
// An empty folder the version keeps is listed by its path with a final
// "/", which no file's path has. In a list with sizes its second field is
// "folder", its permission bits in octal and its modification time in
// seconds since 1970, separated by blanks ("folder 755 1577836800"), and,
// where the version stores the folder packed alone, the stored length as a
// fourth part: a reader that knows only sizes takes that for an unknown
// size and the path for what it is. A folder packed alone whose mode was
// not known has its length alone there. A file's second field may carry its
// permission bits and modification time after its length in the same way
// ("1234 644 1577836800"), so a restore from where the stored copy keeps
// neither (an FTP server) gives them back; a reader that knows only sizes
// takes that for an unknown size. The mode and time are recorded only
// beside a length.
//
// A file's second field may end in one more part, "@" and what tells when
// the destination wrote the stored copy (a folder's change time, a server's
// modify fact: letters, digits, "." and "-", at most 64), so that a copy
// written there later under the same name at the same length proves as no
// copy of this version. Only beside a length; a list without it proves by
// lengths alone.
//
// The writer takes the form with sizes also where the plain one would not
// read back (a first path that is the mark line or starts with a byte-order
// mark); the reader passes over a byte-order mark and blank lines before the
// mark line. Paths that are empty or one blank are no paths of a run's list
// and are left out.
struct ListedFile {
  std::string path;
  std::int64_t size = -1;  // -1: not recorded; of a folder, its archive's where packed alone
  // Its permission bits and modification time (of a file, only beside its
  // size); -1 when not recorded.
  int mode = -1;
  std::int64_t mtime = -1;
  // What tells when the destination wrote the stored copy, "" where not
  // recorded (storage::WrittenStamp).
  std::string written = {};
  bool IsFolder() const { return path.size() > 1 && path.back() == '/'; }
  bool operator==(const ListedFile&) const = default;
};

// Whether `text` is what a list may record of when the destination wrote a
// file (the part after "@": letters, digits, "." and "-", at most 64).
bool IsWrittenStamp(std::string_view text);

// The list's text, CR LF; with the second field only when some file has a
// size or some folder its mode and time.
std::string VersionListText(const std::vector<ListedFile>& files);

// The rows of a version's list as read, packed one after another in one
// block: each path, then its length, mode and time in as few bytes as their
// values need, so a row costs two or three bytes beyond its path where a
// ListedFile costs more than fifty. Walked in order, each row given as a
// ListedFile.
class ListedRows {
 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ListedFile;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ListedFile;
    const_iterator() = default;
    ListedFile operator*() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& other) const { return m_at == other.m_at; }

   private:
    friend class ListedRows;
    const_iterator(const std::string* block, size_t at) : m_block(block), m_at(at) {}
    const std::string* m_block = nullptr;
    size_t m_at = 0;
  };

  const_iterator begin() const { return {&m_block, 0}; }
  const_iterator end() const { return {&m_block, m_block.size()}; }
  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  void clear() {
    std::string().swap(m_block);
    m_count = 0;
  }
  // Room for rows read from a list of `bytes` bytes: a packed row is never
  // longer than a third more than its text.
  void ReserveFor(size_t bytes) { m_block.reserve(bytes + bytes / 3 + 64); }
  // The path holds no NUL.
  void Add(std::string_view path, std::int64_t size, int mode, std::int64_t mtime, std::string_view written = {});

 private:
  std::string m_block;
  size_t m_count = 0;
};

// Either form, CR LF or LF; blank lines and lines of one blank are skipped.
// Every row is checked before it is believed: its path absolute, with no
// empty, "." or ".." part (so it mirrors to a place inside the version's
// folder) and no CR, its second field in a form the writer makes (lengths,
// modes and times as it writes them, within range). A list any row of
// which fails is no list: nothing, with `refused` (when given) naming the
// row and why; otherwise `refused` is "". This reads a text already held;
// ReadCheckedList reads a list from its file, row by row.
std::vector<ListedFile> ParseVersionList(const std::string& text, std::string* refused = nullptr);

// The most a version's list may hold: a longer one is refused unread.
inline constexpr std::size_t kMaxVersionListBytes = std::size_t {512} << 20;

// A list a reader believes: read row by row (bounded by
// kMaxVersionListBytes, after the writes queued for it; in memory under
// four times its size: its rows packed, and the one row not yet ended) and
// checked as ParseVersionList checks them. `err` is 0, or the errno of a list that cannot be read
// (ENOENT: there is none; a link or a FIFO, or anything but a regular file,
// is not opened: ELOOP, EINVAL). A list that is too long or fails a check is set
// aside under SetAsideListPath, where no reader looks again, and `refused`
// says so, naming it and why (err EBADMSG); a reader puts that in its
// outcome once.
struct CheckedList {
  int err = 0;
  ListedRows files;
  std::string refused;
};
CheckedList ReadCheckedList(const std::string& path);
// Where a refused list at `path` is set aside: "<path>.refused".
std::string SetAsideListPath(const std::string& path);

// Replaces the version's list whole with `text` (VersionListText), as one
// job on the set writer (platform/SerialWriter.h), and waits for it with the
// window answering. What the write met, with the list's path; on failure no
// list of that version is left. A line of no kind that has a list: EINVAL.
platform::Failure WriteVersionList(const std::string& line, const std::string& text);
// The same without waiting, for a caller that needs no answer.
void QueueVersionList(const std::string& line, const std::string& text);

// Removes the version's list, if any, behind the writes queued for it; does
// not wait.
void RemoveVersionList(const std::string& line);

// Waits, with the window answering, until no write or removal queued for
// the list at `path` is left, so what is looked at next is what was queued
// last. ReadVersionList waits so, then reads it whole: 0 or the errno (a
// link or anything but a regular file at the path is not read, nor waited
// on: platform::fileops::OpenRegular).
void SettleVersionList(const std::string& path);
int ReadVersionList(const std::string& path, std::string& text);

// The working folder a folder delivery fills until it is whole: this prefix
// and the six letters or digits of mkdtemp. Without time stamps it lies in
// the very folder a version line describes, so whoever walks a version
// folder passes it by.
inline constexpr std::string_view kDeliveryPrefix = ".quillon-partial-";
// Any program folder's working folder: the prefix, then six letters or
// digits (made before working names carried a mark), or a mark of eight hex
// digits, "-" and six letters or digits.
bool IsDeliveryFolderName(std::string_view name);

// Only what the program can prove it made is ever removed. One proof is a
// working name that this program folder gave: it carries the folder's mark,
// eight hex digits kept in data/ and made on first use ("" when it cannot be
// kept, and then no name is ever taken for this folder's own).
std::string ProgramMark();
// `prefix`, the mark, "-": where mkdtemp's six letters follow. Without a
// mark just `prefix`.
std::string OwnWorkingPrefix(std::string_view prefix);
// `prefix`, this program folder's mark, "-" and six letters or digits.
bool IsOwnWorkingName(std::string_view name, std::string_view prefix);

// A version whose removal renamed its folder aside and did not end: the
// record, beside its file list, names the folder it has now, so the removal
// is taken up there and never taken for done while the folder stands.
// Earlier builds wrote it before the rename; this one records a removal in
// the journal (storage/Journal.h) and only reads and ends these (tests
// write one as those builds did). "" when there is none.
platform::Failure WriteRemovalRecord(const std::string& line, const std::string& where);
std::string ReadRemovalRecord(const std::string& line);
void RemoveRemovalRecord(const std::string& line);

// Records earlier versions of the program kept of FTP deliveries, in
// data/versions/, which nothing acts on any more: ftp-<16 hex digits>
// ".delivering" (set aside unread by the next FTP delivery) and ".step"
// (kept and named). Every record's path, in name order.
std::vector<std::string> DeliveryRecordPaths();
std::vector<std::string> StepRecordPaths();
// The lock a delivery of an earlier version still running holds on its
// record (an flock on the record's path and ".lock"): the descriptor, or
// -1 when another process holds it (or it cannot be taken). Given back with
// UnlockDeliveryRecord.
int LockDeliveryRecord(const std::string& path);
void UnlockDeliveryRecord(int fd);

}  // namespace modGeneral

/*
 * Writes and reads the zip extra fields that hold an entry's modification time and Unix owner,
 * through libzip's extra-field calls, with every number stored least significant byte first by put
 * and read back by get. SetFields drops the old time fields and sets the clamped DOS time. It then
 * writes the time as a 32-bit extended time stamp when it fits, or else as an NTFS field, and the
 * owner into the local header only. ModificationTime and StoredOwner parse those fields back and
 * check each length before reading.
 */
#include "archive/ZipExtra.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace archive::zipextra {
namespace {

constexpr zip_uint16_t kExtendedTime = 0x5455;  // "UT"
constexpr zip_uint16_t kUnixOwner = 0x7875;     // "ux"
constexpr zip_uint16_t kNtfs = 0x000a;

constexpr time_t kDosFirst = 315619200;            // 1980-01-02 00:00 UTC
constexpr time_t kDosLast = 4354732800;            // 2107-12-31 00:00 UTC
constexpr time_t kAfter2037 = 2145916800;          // 2038-01-01 00:00 UTC
constexpr std::int64_t kNtfsToUnix = 11644473600;  // seconds from 1601 to 1970
constexpr std::int64_t kTicks = 10000000;          // NTFS counts 100 ns

using Bytes = std::vector<zip_uint8_t>;

// Appends the low `size` bytes of v; put(b, 0x0102, 2) appends 0x02, then 0x01.
void put(Bytes& b, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) b.push_back(static_cast<zip_uint8_t>(v >> (8 * i)));
}

// The inverse of put: bytes {0x02, 0x01} give 0x0102; the caller must check that `size` bytes lie
// inside the field.
std::uint64_t get(const zip_uint8_t* p, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The four bytes take times from the signed 32-bit minimum to the unsigned maximum; extendedTime
// tells negative times from times after 2038.
bool fitsExtendedTime(time_t t) {
  return t >= std::numeric_limits<std::int32_t>::min() && t <= std::numeric_limits<std::uint32_t>::max();
}

// Deleting first leaves one field of the id; the delete's result is ignored, so an entry without
// the field still gets the new one.
bool replace(zip_t* za, zip_uint64_t index, zip_uint16_t id, const Bytes& data, zip_flags_t where) {
  zip_file_extra_field_delete_by_id(za, index, id, ZIP_EXTRA_FIELD_ALL, where);
  return zip_file_extra_field_set(za, index, id, ZIP_EXTRA_FIELD_NEW, data.data(),
                                  static_cast<zip_uint16_t>(data.size()), where) == 0;
}

// The field holds 4 reserved bytes, then records of tag, size and data; tag 1 holds the
// modification time in its first 8 bytes.
std::optional<time_t> ntfsTime(const zip_uint8_t* d, zip_uint16_t len) {
  size_t k = 4;  // reserved
  while (k + 4 <= len) {
    const auto tag = get(d + k, 2), size = get(d + k + 2, 2);
    // A record that runs past the field's end stops the scan.
    if (k + 4 + size > len) break;
    if (tag == 1 && size >= 8) {
      const std::uint64_t ticks = get(d + k + 4, 8);
      return static_cast<time_t>(static_cast<std::int64_t>(ticks / kTicks) - kNtfsToUnix);
    }
    k += 4 + size;
  }
  return std::nullopt;
}

std::optional<time_t> extendedTime(const zip_uint8_t* d, zip_uint16_t len, time_t dosTime) {
  // Bit 0 of the flag byte says the modification time follows.
  if (len < 5 || !(d[0] & 1)) return std::nullopt;
  const auto v = static_cast<std::uint32_t>(get(d + 1, 4));
  // The high bit is a time after 2038 only where the DOS date says so.
  if ((v & 0x80000000u) && dosTime < kAfter2037) return static_cast<time_t>(static_cast<std::int32_t>(v));
  return static_cast<time_t>(v);
}

}  // namespace

time_t DosTime(time_t t) { return t < kDosFirst ? kDosFirst : t > kDosLast ? kDosLast : t; }

bool SetFields(zip_t* za, zip_uint64_t index, time_t mtime, uid_t uid, gid_t gid) {
  const zip_flags_t both = ZIP_FL_LOCAL | ZIP_FL_CENTRAL;
  zip_file_extra_field_delete_by_id(za, index, kExtendedTime, ZIP_EXTRA_FIELD_ALL, both);
  zip_file_extra_field_delete_by_id(za, index, kNtfs, ZIP_EXTRA_FIELD_ALL, both);
  if (zip_file_set_mtime(za, index, DosTime(mtime), 0) != 0) return false;
  Bytes time;
  if (fitsExtendedTime(mtime)) {
    time.push_back(1);  // the modification time only
    put(time, static_cast<std::uint32_t>(mtime), 4);
    if (!replace(za, index, kExtendedTime, time, both)) return false;
  } else if (mtime >= -kNtfsToUnix) {
    // Reserved bytes, then tag 1 with a size of 24 for three 8-byte times.
    put(time, 0, 4);
    put(time, 1, 2);
    put(time, 24, 2);
    const auto ticks = static_cast<std::uint64_t>((static_cast<std::int64_t>(mtime) + kNtfsToUnix) * kTicks);
    for (int k = 0; k < 3; ++k) put(time, ticks, 8);  // modified, accessed, created
    if (!replace(za, index, kNtfs, time, both)) return false;
  }
  // Version 1, a 4-byte uid, then a 4-byte gid.
  Bytes owner {1, 4};
  put(owner, uid, 4);
  owner.push_back(4);
  put(owner, gid, 4);
  return replace(za, index, kUnixOwner, owner, ZIP_FL_LOCAL);
}

std::optional<time_t> ModificationTime(zip_t* za, zip_uint64_t index, time_t dosTime) {
  // The central header is searched before the local one, and within each the NTFS field before the
  // extended time stamp.
  for (zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
    zip_uint16_t len = 0;
    if (const zip_uint8_t* d = zip_file_extra_field_get_by_id(za, index, kNtfs, 0, &len, where))
      if (auto t = ntfsTime(d, len)) return t;
    if (const zip_uint8_t* d = zip_file_extra_field_get_by_id(za, index, kExtendedTime, 0, &len, where))
      if (auto t = extendedTime(d, len, dosTime)) return t;
  }
  zip_error_clear(za);
  return std::nullopt;
}

std::optional<Owner> StoredOwner(zip_t* za, zip_uint64_t index) {
  for (zip_flags_t where : {ZIP_FL_LOCAL, ZIP_FL_CENTRAL}) {
    zip_uint16_t len = 0;
    const zip_uint8_t* d = zip_file_extra_field_get_by_id(za, index, kUnixOwner, 0, &len, where);
    // With uid and gid sizes of 4, len must be at least 3 + 4 + 4 = 11.
    if (!d || len < 3 || d[0] != 1) continue;
    const size_t uidSize = d[1];
    if (uidSize < 1 || uidSize > sizeof(uid_t) || len < 3 + uidSize) continue;
    const size_t gidSize = d[2 + uidSize];
    if (gidSize < 1 || gidSize > sizeof(gid_t) || len < 3 + uidSize + gidSize) continue;
    zip_error_clear(za);
    return Owner {static_cast<uid_t>(get(d + 2, static_cast<int>(uidSize))),
                  static_cast<gid_t>(get(d + 3 + uidSize, static_cast<int>(gidSize)))};
  }
  zip_error_clear(za);
  return std::nullopt;
}

}  // namespace archive::zipextra

#pragma once

#include <sys/types.h>
#include <zip.h>

#include <ctime>
#include <optional>

// The extra fields that carry what the DOS fields of a zip entry cannot: the
// modification time to the second on any date, and the owner, which decides
// whether setuid and setgid come back. The time goes in Info-ZIP's extended
// time stamp (seconds, 1901 to 2106); a time outside that goes in a 64-bit
// NTFS time field instead. The owner goes in Info-ZIP's Unix field of the
// local header. Info-ZIP's unzip reads all of them; readers that know none
// still find a DOS time, held to its years 1980 to 2107.
namespace archive::zipextra {

// The time given to the DOS fields: t held to 1980 to 2107 (a day inside
// each end, so that any time zone stays inside).
time_t DosTime(time_t t);

// Replaces the entry's time and owner fields. False on a libzip failure.
bool SetFields(zip_t* za, zip_uint64_t index, time_t mtime, uid_t uid, gid_t gid);

// The time the entry's fields give, or nullopt when it has none; dosTime
// (the time libzip read from the DOS fields) tells a time after 2038 from
// one before 1970 in the 32-bit field, as Info-ZIP does.
std::optional<time_t> ModificationTime(zip_t* za, zip_uint64_t index, time_t dosTime);

struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The owner the entry's Unix field records, or nullopt.
std::optional<Owner> StoredOwner(zip_t* za, zip_uint64_t index);

}  // namespace archive::zipextra

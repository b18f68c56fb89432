/*
 * Joins clsUnzip to the unzip library for one call. VBUnzip copies the include and exclude names
 * into bounded lists. It binds each library callback to the given object through lambdas that live
 * only for that call, then returns the library's status. The callbacks check lengths, then turn
 * library notices into the object's events: messages, overwrite questions, password requests,
 * listed entries, per-entry starts and stop checks. The refused-password flag is local to VBUnzip,
 * so a refusal lasts for the rest of one call and no longer.
 */
#include "restore/modUnzip.h"

#include <algorithm>
#include <cstring>

#include "restore/clsUnzip.h"
#include "platform/TextUtil.h"

namespace modUnzip {
namespace {

// Upper bound for the lengths of messages and entry names passed on as events.
constexpr unsigned long kMaxMessage = 1023;
constexpr size_t kMaxPassword = 254;

// A null pointer gives an empty string; otherwise the text ends at its first NUL.
std::string upToNul(const char* buffer) { return buffer ? std::string(buffer) : std::string(); }

}  // namespace

void SplitDirFile(std::string& name, std::string& folder) {
  // Cuts at the first NUL; a trailing "/" as in "a/b/" gives folder "a/b" and an empty name.
  name = upToNul(name.c_str());
  size_t slash = name.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  folder = name.substr(0, slash);
  name = name.substr(slash + 1);
}

int UnzipPrintCallback(clsUnzip& obj, const char* buffer, unsigned long length) {
  // Dropped messages still return 0, so the library goes on.
  if (!buffer || length < 2 || length > kMaxMessage) return 0;
  obj.RaiseUnzipMessage(std::string(buffer, length));
  return 0;
}

int UnzipReplaceCallback(clsUnzip& obj, const char* fileName) {
  // Stays UZ_REPLACE_NO unless a handler of the prompt changes the response.
  std::int32_t response = archive::UZ_REPLACE_NO;
  obj.RaiseOverwritePrompt(upToNul(fileName), response);
  return response;
}

int UnzipPasswordCallback(clsUnzip& obj, bool& passwordCancelled, char* buffer, int size, const char*, const char*) {
  // A refusal earlier in this call answers every later request without asking again.
  if (passwordCancelled) return 1;
  std::string password;
  bool cancel = false;
  obj.RaisePasswordRequest(password, cancel);
  // A password of only blanks trims to empty and counts as a refusal.
  password = platform::TrimBlanks(password);
  if (password.empty() || cancel || !buffer || size < 2) {
    passwordCancelled = true;
    return 1;
  }
  // Room is kept for the NUL: with size 300 and a 400-byte password, 254 bytes are copied and byte
  // 254 is NUL; with size 100, 99 are copied.
  size_t n = std::min({password.size(), kMaxPassword, static_cast<size_t>(size - 1)});
  std::memcpy(buffer, password.data(), n);
  buffer[n] = '\0';
  return 0;
}

void UnzipListEntryCallback(clsUnzip& obj, std::uint64_t size, std::uint64_t packedSize, std::int32_t ratio,
                            std::int32_t month, std::int32_t day, std::int32_t year, std::int32_t hour,
                            std::int32_t minute, const char* name, const char* method, std::uint32_t crc,
                            char encryption) {
  std::string file = upToNul(name);
  std::string folder;
  SplitDirFile(file, folder);
  platform::DateTime date;
  date.year = year;
  date.month = month;
  date.day = day;
  date.hour = hour;
  date.minute = minute;
  date.second = 0;
  // Bit 64 of the encryption byte marks the entry as encrypted; the seconds of its date are always
  // 0.
  obj.AddListedEntry(file, folder, date, size, packedSize, crc, (encryption & 64) != 0, ratio, upToNul(method));
}

int UnzipServiceCallback(clsUnzip& obj, const char* entryName, unsigned long length) {
  bool cancel = false;
  if (entryName && length >= 2 && length <= kMaxMessage) obj.RaiseFileStarting(upToNul(entryName), cancel);
  // A stop is asked for before every entry, whatever its name: an entry the
  // event is not told about may be the largest of all.
  if (!cancel && obj.StopWanted) cancel = obj.StopWanted();
  return cancel ? 1 : 0;
}

std::int32_t VBUnzip(clsUnzip& obj, const archive::UnzipOptions& options, std::int32_t includeCount,
                     const std::vector<std::string>& includeNames, std::int32_t excludeCount,
                     const std::vector<std::string>& excludeNames) {
  auto fill = [](archive::UnzipNameList& list, std::int32_t count, const std::vector<std::string>& names) {
    // Rejects negative counts, counts above kMaxNames and counts larger than the names given; the
    // list is closed with an empty name at index count.
    if (count < 0 || count > archive::UnzipNameList::kMaxNames || static_cast<size_t>(count) > names.size())
      return false;
    for (std::int32_t i = 0; i < count; ++i) list.Names[static_cast<size_t>(i)] = names[static_cast<size_t>(i)];
    list.Names[static_cast<size_t>(count)].clear();
    return true;
  };
  // Sized to the names: one restore of packing mode 2 makes a call for
  // each file, with none.
  archive::UnzipNameList include(static_cast<size_t>(std::max(includeCount, 0)));
  archive::UnzipNameList exclude(static_cast<size_t>(std::max(excludeCount, 0)));
  // Bad counts return BadParams before any call to the library.
  if (!fill(include, includeCount, includeNames) || !fill(exclude, excludeCount, excludeNames))
    return archive::uzstatus::BadParams;

  // Bound to this call: no object outlives it in module state.
  bool passwordCancelled = false;
  archive::UnzipCallbacks callbacks;
  callbacks.Print = [&obj](const char* b, unsigned long n) { return UnzipPrintCallback(obj, b, n); };
  callbacks.Replace = [&obj](const char* f) { return UnzipReplaceCallback(obj, f); };
  callbacks.Password = [&obj, &passwordCancelled](char* b, int n, const char* p, const char* e) {
    return UnzipPasswordCallback(obj, passwordCancelled, b, n, p, e);
  };
  callbacks.ListEntry = [&obj](std::uint64_t size, std::uint64_t packed, std::int32_t ratio, std::int32_t mo,
                               std::int32_t dy, std::int32_t yr, std::int32_t hh, std::int32_t mm, char,
                               const char* name, const char* method, std::uint32_t crc, char crypt) {
    UnzipListEntryCallback(obj, size, packed, ratio, mo, dy, yr, hh, mm, name, method, crc, crypt);
  };
  callbacks.Service = [&obj](const char* f, unsigned long n) { return UnzipServiceCallback(obj, f, n); };
  // With no StopWanted handler, waiting never stops the library.
  callbacks.Waiting = [&obj](const char*, unsigned long) { return obj.StopWanted && obj.StopWanted() ? 1 : 0; };
  callbacks.EntryMessage = [&obj](const std::string& entry, const std::string& message) {
    obj.RaiseEntryMessage(entry, message);
  };

  return archive::Wiz_SingleEntryUnzip(includeCount, include, excludeCount, exclude, options, callbacks);
}

}  // namespace modUnzip

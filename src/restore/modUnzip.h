#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/UnzipLib.h"

class clsUnzip;

// The unzip library's call and the callbacks it makes, each bound to the
// clsUnzip object of that call.
namespace modUnzip {

// Calls the library with obj's callbacks. More than 1023 include or exclude
// names give status 10 without a call. Returns the library's status.
std::int32_t VBUnzip(clsUnzip& obj, const archive::UnzipOptions& options, std::int32_t includeCount,
                     const std::vector<std::string>& includeNames, std::int32_t excludeCount,
                     const std::vector<std::string>& excludeNames);

// Messages of 2 to 1023 bytes become UnzipMessage events; others are dropped.
int UnzipPrintCallback(clsUnzip& obj, const char* buffer, unsigned long length);
// Raises OverwritePrompt; 100 (keep the file) when nobody answers.
int UnzipReplaceCallback(clsUnzip& obj, const char* fileName);
// Raises PasswordRequest unless a request was refused earlier in the call
// (passwordCancelled). Copies at most 254 bytes; 0 when a password was given.
int UnzipPasswordCallback(clsUnzip& obj, bool& passwordCancelled, char* buffer, int size, const char* prompt,
                          const char* entryName);
// Adds a listed entry, split into folder and name.
void UnzipListEntryCallback(clsUnzip& obj, std::uint64_t size, std::uint64_t packedSize, std::int32_t ratio,
                            std::int32_t month, std::int32_t day, std::int32_t year, std::int32_t hour,
                            std::int32_t minute, const char* name, const char* method, std::uint32_t crc,
                            char encryption);
// For names of 2 to 1023 bytes raises FileStarting; then, for every name,
// asks StopWanted. 1 (stop) when either cancelled.
int UnzipServiceCallback(clsUnzip& obj, const char* entryName, unsigned long length);

// Splits "a/b/c.txt" into folder "a/b" and name "c.txt"; a name without a
// "/" (or with only a leading one) stays whole and the folder is left as is.
void SplitDirFile(std::string& name, std::string& folder);

}  // namespace modUnzip

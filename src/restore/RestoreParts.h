#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "foundation/VersionLines.h"
#include "platform/Failure.h"
#include "restore/PlainCopies.h"
#include "restore/RestoreRun.h"

// What the restore run's stage files (RestoreRun.cpp, RestoreFetch.cpp,
// RestoreDecode.cpp, RestorePlace.cpp) share; nothing outside them uses it.
namespace restore::stages {

inline constexpr const char* kCrLf = "\r\n";

// This run's part of its working names: drawn from the system for each run,
// not from the program's generator, so that a restore that was killed and
// the one after it never share one, and marked with the program folder's
// mark, so that a restore removes only the working names this program
// folder gave.
std::string besideToken();

// A regular file at the path (a link followed or not).
bool isRegularFile(const std::string& path, bool followLinks);

// A fetched copy that is not the length the backup stored (a file changed or
// cut short in the version, by a server that announces the wrong length as
// well) is not the user's file: the reason, or "" when it is as stored.
// `known` is the fetched copy's length where the caller has just read it.
std::string lengthMismatch(const ListedFiles& recorded, const std::string& listed,
                           const std::string& fetched, std::optional<std::int64_t> known = std::nullopt);

// The length the version's list records of a file; -1 where it records none.
std::int64_t listedLength(const ListedFiles& recorded, const std::string& listed);

// The mode and time the version's list records of a file, if any.
std::optional<Stamp> listedStamp(const ListedFiles& recorded,
                                 const std::string& listed);

// A failure the system reported by throwing (no thread to be had): its
// words, and its errno where it carries one.
platform::Failure systemFailure(const std::system_error& e, const std::string& path = {});

}  // namespace restore::stages

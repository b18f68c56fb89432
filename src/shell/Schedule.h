#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Failure.h"

// When a backup set runs next. Times are wall-clock local times; days are
// counted on the calendar, never as 86,400 seconds, so a daylight-saving
// change moves no run to another hour.
namespace shell {

// The next run of a set's SCHEDULER section text: "yyyy-mm-dd", one blank
// and the stored StartTime; empty when the set has no further run (no repeat, an
// unknown repeat kind, no usable Period entry, an empty or unreadable
// StartTime). A start in the current minute is still to come, unless
// `thisMinuteTaken` says the set was queued for this minute already: then
// its next run is the one after. Never fails.
std::string CalculateDate(const std::string& txtTemp, bool thisMinuteTaken = false);

// The wall-clock minute of a local date and time: whole days since
// 1899-12-30 times 1440 plus the minute of the day. Seconds are ignored.
std::int64_t MinuteOf(const platform::DateTime& t);

// The minute a next-run text names; nullopt when it is empty or not
// "yyyy-mm-dd hh:mm[:ss]".
std::optional<std::int64_t> NextRunMinute(const std::string& nextRunText);

// The due minute the scan last queued sets in, and their names: kept in the
// machine hive (shared by the service and the desktop copy) and written
// before the sets are queued, so a program started again inside that minute
// (after the run, or while it ran) queues none of them a second time.
struct QueuedMinute {
  std::optional<std::int64_t> minute;
  std::vector<std::string> names;
};
// The stored mark; none when there is none or it does not read.
QueuedMinute ReadQueuedMinute();
// Stores the mark: the minute as "yyyy-mm-dd hh:mm", then each name after a
// TAB (a set's name holds no control character). The failure, if any.
platform::Failure SaveQueuedMinute(const platform::DateTime& minute, const std::vector<std::string>& names);

}  // namespace shell

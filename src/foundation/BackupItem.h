#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The in-memory record of one backup set, as the set file stores it.
// 16-bit fields keep the stored width; Booleans in them are -1 (True) and 0.

// What the stored destination type number means; the Type fields keep the
// stored number, so a value not named here is a slot that delivers nothing.
enum DestinationType : std::int16_t { destUnused = 0, destFolder = 1, destFtp = 2, destEmail = 3 };

struct DestinationInfo {
  std::int16_t Type = destUnused;  // a DestinationType
  std::string LocalFolder;
  std::string FTPHost;
  std::string FTPPort;
  std::string FTPUser;
  std::string FTPPass;  // in clear in memory, scrambled in the set file
  std::string FTPFolder;
  std::int16_t FTPPassive = 0;
  std::string EmailID;
  std::string Subject;
  std::string Body;
};

// The destination the running backup delivers to; never stored.
struct ActiveDestination {
  std::int16_t Type = destUnused;  // a DestinationType
  std::string LocalFolder;         // destination folder + "/" + time-stamp folder name
  std::string FTPHost;
  std::string FTPUser;
  std::string FTPPass;  // in clear
  std::string FTPFolder;
  std::string FTPPort;
};

// What the stored mode numbers mean. The fields keep the stored 16-bit
// numbers, because a set file may hold any value; a value not named here
// makes the program do nothing for that mode.
enum CompressionMode : std::int16_t { compressNone = 0, compressOneArchive = 1, compressArchivePerFile = 2 };
enum RotationMode : std::int16_t { rotateOnePerRun = 1, rotateEveryDestination = 2 };
enum RetentionMode : std::int16_t { retainAll = 0, retainLastVersions = 1, retainForPeriod = 2 };
enum CipherMode : std::int16_t { cipherNone = 0, cipherBlowfish = 1 };
enum ScheduleRepeatKind : std::int16_t { repeatDaily = 0, repeatWeekly = 1, repeatMonthly = 2 };

struct TimeStampInfo {
  std::int16_t Accurancy = 0;  // 0 month, 1 day, 2 hour, 3 minute
  std::string TimeStampFormat;
  std::int16_t FormatIndex = 0;
  std::int16_t DeleteBackups = 0;  // a RetentionMode
  std::int16_t KeepVersions = 0;
  std::int16_t KeepQuantity = 30;
  std::int16_t KeepPeriodAccurancy = 0;
};

struct SchedulerInfo {
  std::int16_t Scheduler = 0;
  std::string StartDate;
  std::string StartTime;
  std::int16_t Repeat = 0;
  std::int16_t SAccurancy = 0;  // a ScheduleRepeatKind
  std::string Period;
  std::int16_t RunOnStart = 0;
  std::int16_t RunOnEnd = 0;
};

constexpr int kDestinationSlots = 31;  // slot 0 unused, 1..30 hold destinations
constexpr int kMaxDestinations = 30;

struct BackupItem {
  std::string ItemName;
  std::int16_t ItemType = 0;
  std::string Exclude;
  std::string Include;
  std::int16_t ExcludeFolders = 0;
  std::int16_t Destination = 0;
  std::string LastFolder;
  ::ActiveDestination ActiveDestination;
  std::int16_t BackupType = 0;
  std::int16_t UseTimeStamp = 0;
  ::TimeStampInfo TimeStampInfo;
  std::int16_t Compression = 0;           // a CompressionMode
  std::int16_t ProtectData = cipherNone;  // a CipherMode: Blowfish enciphers archives into .bf files
  std::string BFPassword;
  std::string ZIPName;
  std::string Quality;
  std::int16_t Ran = 0;
  std::int16_t ArchiveCount = 0;
  std::int16_t FileInvalid = 0;
  ::SchedulerInfo SchedulerInfo;
  std::int16_t Incremental = 0;
  std::array<DestinationInfo, kDestinationSlots> Destinations {};
  std::int16_t DestCount = 0;
  std::int16_t RotationType = 1;  // a RotationMode
};

// One set's value: its record, its whole text and its FILES and VERSIONS
// lines. The shell keeps the loaded set's (shell/LoadedSet.h); a run, a
// restore, a rotation and a test mail are each handed a value of their own
// when they start.
struct SetState {
  BackupItem CurrentItem;
  std::int16_t CurrentDestination = 1;
  std::string ProjectData;
  std::vector<std::string> globalfiles;
  std::vector<std::string> globalVersions;
};

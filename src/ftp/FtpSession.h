#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "ftp/clsFtpClient.h"
#include "platform/AppError.h"

// Waiting on one client's methods and connecting with attempts. The caller
// keeps the result its slots write (-1 while none has come) and says how it
// waits; what each caller does with the ending (its log lines, its cancel
// exit, its texts) stays with the caller.
namespace ftp {

// Whether a destination's FTPPassive value asks for passive data
// connections: any value but 0 (False). The backup, the restore, the
// version rotation and the folder browser all decide by this.
bool PassiveMode(std::int16_t FTPPassive);
// The same for the value as a set file holds it ("True", "False" or a
// number, as the set reader takes it); nothing for any other text.
std::optional<bool> StoredPassiveMode(std::string_view stored);

// Whether a failed log-in's error number is the server refusing it: a
// permanent negative reply (5xx, such as 530), which another attempt would
// only get again. A transient one (4xx, such as "421 too many users") is
// worth another attempt, as is a connection that failed.
bool LogInRefused(std::int32_t number);

// The most entries a clean-up or rotation listing holds (with
// clsFtpClient::SetBriefListings): a folder of more is left as it is rather
// than read into memory whole.
inline constexpr size_t kCleanUpListingEntries = 100000;

enum class WaitEnd {
  Answered,   // the result has come (or was settled as a failure)
  Cancelled,  // the cancel predicate held; the method is cancelled
  Expired,    // the watchdog ran out
};

struct WaitRules {
  // One pass of the events; with a watchdog, one of its ticks.
  std::chrono::milliseconds tick {50};
  // Passes without an answer before the wait gives up; 0 waits on.
  int watchdogTicks = 0;
  // Each watchdog tick without an answer, with its number from 1.
  std::function<void(int)> onTick {};
  // Whether giving up also cancels the running method.
  bool cancelOnExpiry = true;
  // Polled with the events; when it holds the method is cancelled.
  std::function<bool()> cancelled {};
  // A client that falls idle (or is gone) has ended the method: its result,
  // when it has one, may still be on its way for `lateResult`; one that ends
  // without a result counts as failed.
  bool idleEnds = true;
  std::chrono::milliseconds lateResult {500};
  // Whether the client's own time-out result answers the wait; when not,
  // only the watchdog ends it.
  bool timeOutAnswers = true;
};

// Runs the events until `result` answers the method `client` is running.
WaitEnd AwaitResult(const std::shared_ptr<clsFtpClient>& client, int& result, const WaitRules& rules);

// Cancels the running method and takes its "cancelled" result here, where
// it would otherwise answer the next method started; `result` keeps its
// value.
void CancelAndAbsorb(clsFtpClient& client, int& result);

enum class ConnectEnd { Connected, Refused, GaveUp, Cancelled };

struct ConnectSteps {
  int attempts = 4;
  // The wait of each attempt, usually with a watchdog and idleEnds off.
  WaitRules wait {};
  // Before each attempt: may throw the caller's own exit, may make `client`
  // anew.
  std::function<void()> beforeAttempt {};
  // Connect refused to begin; the next attempt follows.
  std::function<void(const AppError&)> notStarted {};
  // On before and off after each attempt's wait.
  std::function<void(bool)> waiting {};
  // An attempt that neither connected nor was refused (LogInRefused: a
  // refusal is never retried), `expired` when the watchdog gave it up.
  std::function<void(bool expired)> attemptFailed {};
};

// Connects and logs in, each attempt a Connect of `client` awaited by the
// steps' wait rules.
ConnectEnd ConnectWithAttempts(std::shared_ptr<clsFtpClient>& client, int& result, const ConnectSteps& steps);

}  // namespace ftp

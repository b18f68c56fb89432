#include "ftp/FtpSession.h"

#include "foundation/SetValues.h"
#include "platform/PumpUntil.h"

namespace ftp {

bool PassiveMode(std::int16_t FTPPassive) { return FTPPassive != 0; }

std::optional<bool> StoredPassiveMode(std::string_view stored) {
  const std::optional<bool> truth = modGeneral::ReadTruth(stored);
  if (!truth) return std::nullopt;
  return PassiveMode(*truth ? -1 : 0);
}

// The client numbers a server's reply 16000 + its code.
bool LogInRefused(std::int32_t number) { return number >= 16500 && number < 16600; }

WaitEnd AwaitResult(const std::shared_ptr<clsFtpClient>& client, int& result, const WaitRules& rules) {
  // The holder is read on every pass: a window may drop its client while it
  // waits.
  auto answered = [&] { return result >= 0 && (rules.timeOutAnswers || result != clsFtpClient::ftpResultTimeOut); };
  auto idle = [&] { return !client || !client->Busy(); };
  auto cancelled = [&] { return rules.cancelled && rules.cancelled(); };
  int ticks = 0;
  while (!answered()) {
    platform::pumpUntil([&] { return answered() || cancelled() || (rules.idleEnds && idle()); }, rules.tick);
    if (cancelled()) {
      if (client) client->CancelAsyncMethod();
      return WaitEnd::Cancelled;
    }
    if (answered()) break;
    if (rules.idleEnds && idle()) {
      platform::pumpUntil(answered, rules.lateResult);
      if (!answered()) result = clsFtpClient::ftpResultError;
    } else if (rules.watchdogTicks > 0) {
      ++ticks;
      if (rules.onTick) rules.onTick(ticks);
      if (ticks >= rules.watchdogTicks) {
        if (rules.cancelOnExpiry && client) client->CancelAsyncMethod();
        return WaitEnd::Expired;
      }
    }
  }
  return WaitEnd::Answered;
}

void CancelAndAbsorb(clsFtpClient& client, int& result) {
  const bool running = client.ActiveMethod() != clsFtpClient::ftpNone;
  const int kept = result;
  client.CancelAsyncMethod();
  if (running) {
    result = -1;
    platform::pumpUntil([&] { return result == clsFtpClient::ftpResultCancelled; }, std::chrono::milliseconds(1000));
  }
  result = kept;
}

ConnectEnd ConnectWithAttempts(std::shared_ptr<clsFtpClient>& client, int& result, const ConnectSteps& steps) {
  for (int attempt = 1; attempt <= steps.attempts; ++attempt) {
    if (steps.beforeAttempt) steps.beforeAttempt();
    result = -1;
    try {
      client->Connect();
    } catch (const AppError& e) {
      if (steps.notStarted) steps.notStarted(e);
      continue;
    }
    if (steps.waiting) steps.waiting(true);
    const WaitEnd end = AwaitResult(client, result, steps.wait);
    if (steps.waiting) steps.waiting(false);
    if (end == WaitEnd::Cancelled) return ConnectEnd::Cancelled;
    if (end == WaitEnd::Answered) {
      if (result == clsFtpClient::ftpResultSuccess) return ConnectEnd::Connected;
      const std::int32_t number = client->LastFtpError().Number;
      if (result == clsFtpClient::ftpResultError && LogInRefused(number)) return ConnectEnd::Refused;
    }
    if (steps.attemptFailed) steps.attemptFailed(end == WaitEnd::Expired);
  }
  return ConnectEnd::GaveUp;
}

}  // namespace ftp

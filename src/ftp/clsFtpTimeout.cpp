#include "ftp/clsFtpTimeout.h"

#include <climits>

#include "platform/AppError.h"

std::shared_ptr<clsFtpTimeout> clsFtpTimeout::create() { return std::shared_ptr<clsFtpTimeout>(new clsFtpTimeout()); }

clsFtpTimeout::clsFtpTimeout() {
  m_timer.setSingleShot(false);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    std::shared_ptr<clsFtpTimeout> self;
    try {
      self = shared_from_this();
    } catch (const std::bad_weak_ptr&) {
      return;
    }
    try {
      emit TimeOut();
    } catch (const AppError&) {
      // A handler's failure ends here, never in the event loop. The client's
      // own handler records its failures as the method's error, which the
      // method's caller names; nothing else listens.
    }
  });
}

void clsFtpTimeout::SetSecondLength(std::chrono::milliseconds length) {
  m_secondLength = length.count() > 0 ? length : std::chrono::milliseconds(1000);
}

std::int64_t clsFtpTimeout::PeriodMs() const {
  const std::int64_t ms = static_cast<std::int64_t>(m_seconds) * 1000;
  if (ms > INT_MAX) return -1;
  return static_cast<std::int64_t>(m_seconds) * m_secondLength.count();
}

void clsFtpTimeout::Arm() {
  const std::int64_t ms = PeriodMs();
  if (ms <= 0) return;
  m_timer.start(static_cast<int>(ms));
}

void clsFtpTimeout::StartTimer() {
  if (m_seconds <= 0) return;
  if (!m_registered) {
    m_registered = true;
    if (PeriodMs() < 0) throw AppError(6, "Overflow", "MTimeOutSupport.RegisterTimer");
  }
  Arm();
}

void clsFtpTimeout::StopTimer() { m_timer.stop(); }

void clsFtpTimeout::Reset() {
  if (m_registered) Arm();
}

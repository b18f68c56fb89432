#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <QObject>
#include <QTimer>

// A periodic time-out in whole seconds: once started it raises TimeOut every
// TimeOutValue seconds until stopped; Reset starts the period again from
// zero. The FTP client holds one per session for its method time-out.
class clsFtpTimeout : public QObject, public std::enable_shared_from_this<clsFtpTimeout> {
  Q_OBJECT

 public:
  static std::shared_ptr<clsFtpTimeout> create();
  ~clsFtpTimeout() override = default;
  clsFtpTimeout(const clsFtpTimeout&) = delete;
  clsFtpTimeout& operator=(const clsFtpTimeout&) = delete;

  // Starts (or restarts) the period; nothing when TimeOutValue is 0 or less.
  // A period beyond the timer's range raises overflow (6) on the object's
  // first start only; later starts and resets then do nothing.
  void StartTimer();
  void StopTimer();
  // Restarts the period, also of a stopped timer; nothing before the first
  // start or with a period of 0 or less.
  void Reset();

  // The length of the timer's second: 1000 ms. Tests shorten it so that a
  // wait on a time-out takes a fraction of its period; the range of a period
  // is still checked in whole seconds of 1000 ms. 0 or less keeps 1000 ms.
  void SetSecondLength(std::chrono::milliseconds length);
  std::chrono::milliseconds SecondLength() const { return m_secondLength; }

  std::int32_t TimeOutValue() const { return m_seconds; }
  void SetTimeOutValue(std::int32_t seconds) { m_seconds = seconds; }
  bool IsActive() const { return m_timer.isActive(); }

 signals:
  void TimeOut();

 private:
  clsFtpTimeout();
  // The period in milliseconds, or -1 when it does not fit the timer.
  std::int64_t PeriodMs() const;
  void Arm();

  std::int32_t m_seconds = 0;
  std::chrono::milliseconds m_secondLength {1000};
  bool m_registered = false;  // a first StartTimer has run
  QTimer m_timer;
};

#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace platform {

// Events an object raises from inside one of its calls, delivered in order
// by the event loop after that call has returned. The owner is held while
// they run, so a handler may drop the last outside reference to it; every
// error a handler throws is swallowed, as no error may leave a Qt slot.
class QueuedEvents {
 public:
  // Queues one event; the first one queued posts a delivery to `context`
  // (the owner's QObject, so the delivery goes with it).
  void Push(QObject* context, std::weak_ptr<void> owner, std::function<void()> event) {
    m_events.push_back(std::move(event));
    if (m_flushPosted) return;
    m_flushPosted = true;
    QMetaObject::invokeMethod(
        context,
        [this, owner = std::move(owner)] {
          if (owner.expired()) return;
          m_flushPosted = false;
          Deliver(owner);
        },
        Qt::QueuedConnection);
  }

  // Runs every queued event while the owner is alive.
  void Deliver(const std::weak_ptr<void>& owner) {
    const std::shared_ptr<void> held = owner.lock();
    if (!held) return;  // the owner is being destroyed
    while (!m_events.empty()) {
      auto event = std::move(m_events.front());
      m_events.pop_front();
      try {
        event();
      } catch (const std::exception&) {
        // A handler that throws has failed on its own (each reports its
        // failures where the user sees them); it must not stop the events
        // queued after it, nor escape into the event loop.
      }
    }
  }

  void Clear() { m_events.clear(); }

 private:
  std::deque<std::function<void()>> m_events;
  bool m_flushPosted = false;
};

}  // namespace platform

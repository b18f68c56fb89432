/*
 * Shares one chained decipher of a buffer between the caller and a fixed set of helper threads,
 * which are started once by the constructor. Decipher cuts the blocks into one part per thread and
 * records each part's preceding enciphered block under the mutex. It then bumps the round to wake
 * the helpers, deciphers part 0 itself, and waits on m_done until m_pending reaches zero. Each
 * helper runs a job once because it compares the round with the last round it saw. stopHelpers
 * sets m_stop and joins every helper.
 */
#include "cipher/DecipherCrew.h"

#include <atomic>

#include "archive/WorkerThreads.h"

namespace bfimage {
namespace {

// Counts helper threads across every crew. It goes up after each thread starts and down on each
// join.
std::atomic<int> liveHelpers {0};

// Reads the 8-byte enciphered block at p as two big-endian 32-bit halves, the form a chaining
// value takes.
blowfish::Chain blockAt(const std::uint8_t* p) { return {blowfish::LoadBigEndian(p), blowfish::LoadBigEndian(p + 4)}; }

}  // namespace

unsigned CipherThreads() { return static_cast<unsigned>(archive::ZipThreads()); }

// One part per thread: slot 0 is the caller's, and helper i serves slot i + 1.
DecipherCrew::DecipherCrew(unsigned helpers) : m_parts(helpers + 1) {
  m_helpers.reserve(helpers);
  try {
    for (unsigned i = 0; i < helpers; ++i) {
      m_helpers.emplace_back([this, i] { helperLoop(i + 1); });
      // Counted only after emplace_back succeeded, so the join loop in stopHelpers takes back
      // exactly as many as were added.
      ++liveHelpers;
    }
  } catch (const std::exception&) {
    // No more threads to be had (std::system_error), or no memory for one:
    // the ones started stop, and the caller deciphers alone. The user sees
    // nothing but a slower restore.
    stopHelpers();
    // With one part and no helpers left, Decipher always takes its single-thread path.
    m_parts.resize(1);
    m_stop = false;
  }
}

DecipherCrew::~DecipherCrew() { stopHelpers(); }

int DecipherCrew::LiveHelpers() { return liveHelpers; }

// m_stop is set under the lock before the notify, so a helper between its predicate check and its
// wait cannot miss it.
void DecipherCrew::stopHelpers() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  for (auto& h : m_helpers) {
    h.join();
    --liveHelpers;
  }
  m_helpers.clear();
}

void DecipherCrew::helperLoop(std::size_t index) {
  std::uint64_t seen = 0;
  for (;;) {
    Part part;
    const blowfish::Tables* tables = nullptr;
    {
      std::unique_lock lock(m_mutex);
      // Waiting for a new round rather than a flag makes each helper run each job once, even if it
      // wakes late; seen starts at 0 like m_round.
      m_wake.wait(lock, [&] { return m_stop || m_round != seen; });
      if (m_stop) return;
      seen = m_round;
      // The caller does not rewrite m_parts until m_pending reaches zero, so this copy stays
      // current for the round.
      part = m_parts[index];
      tables = m_tables;
    }
    if (part.size > 0) blowfish::DecipherChained(*tables, part.data, part.size, part.before);
    {
      std::lock_guard lock(m_mutex);
      // The last helper to finish wakes the caller waiting in Decipher.
      if (--m_pending == 0) m_done.notify_one();
    }
  }
}

void DecipherCrew::Decipher(const blowfish::Tables& t, std::uint8_t* data, std::size_t size, blowfish::Chain& chain) {
  const std::size_t blocks = size / 8;
  // With 3 helpers there are 4 parts, so under 8 blocks everything runs on the caller's thread.
  // Above that, every part gets at least 2 blocks.
  if (m_helpers.empty() || blocks < 2 * m_parts.size()) {
    blowfish::DecipherChained(t, data, size, chain);
    return;
  }
  // Every part's chaining block and the last enciphered block are read
  // before any part is deciphered in place.
  const blowfish::Chain last = blockAt(data + size - 8);
  const std::size_t count = m_parts.size();
  {
    std::lock_guard lock(m_mutex);
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // Example: 10 blocks in 4 parts end at 2, 5, 7 and 10, giving parts of 2, 3, 2 and 3 blocks.
      const std::size_t to = blocks * (i + 1) / count;
      // Part 0 chains from the caller's value. Each later part chains from the enciphered block
      // just before it, read here before any writing starts.
      m_parts[i] = {data + from * 8, (to - from) * 8, i == 0 ? chain : blockAt(data + from * 8 - 8)};
      from = to;
    }
    m_tables = &t;
    m_pending = m_helpers.size();
    ++m_round;
  }
  m_wake.notify_all();
  Part own = m_parts[0];
  blowfish::DecipherChained(t, own.data, own.size, own.before);
  {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_pending == 0; });
  }
  // The next call continues from the last enciphered block, saved before it was overwritten.
  chain = last;
}

}  // namespace bfimage

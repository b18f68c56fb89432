/*
 * Runs a three-buffer pipeline: a reader thread fills pieces in order, the caller takes each with
 * Take and transforms it, then hands the result to Pass, and a writer thread drains what was
 * passed. Four counters (read, taken, passed, written) under one mutex and one condition variable
 * coordinate all three sides. The reader waits for a written piece to free its buffer, the writer
 * waits for a passed piece, and the caller waits for a read piece or any failure. step records
 * each piece's outcome, and a failure or exception ends that thread's loop and comes back through
 * Take, Pass or Finish.
 */
#include "cipher/PieceRelay.h"

#include <algorithm>
#include <utility>

#include "archive/WorkerThreads.h"
#include "platform/PauseGate.h"

namespace bfimage {

PieceRelay::PieceRelay(std::uint64_t total, std::size_t pieceSize, Fill fill, Drain drain,
                       const platform::PauseGate* pause)
    : m_total(total),
      m_pieceSize(pieceSize),
      m_pieces((total + pieceSize - 1) / pieceSize),
      m_fill(std::move(fill)),
      m_drain(std::move(drain)),
      m_pause(pause) {
  // No buffer is larger than the whole file, so a small file does not allocate a full piece.
  const auto bufferSize = static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize, total));
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(kBuffers, m_pieces); ++i)
    m_buffers[i].reset(new std::uint8_t[bufferSize]);
  // With 0 or 1 piece no thread starts; Take and Pass do the reading and writing inline.
  if (serial()) return;
  m_reader = archive::StartWorker([this] { readLoop(); });
  try {
    m_writer = archive::StartWorker([this] { writeLoop(); });
  } catch (...) {
    // The reader is joined before the failure leaves, unchanged: a joinable
    // thread destroyed would end the program.
    stop();
    throw;
  }
}

PieceRelay::~PieceRelay() { stop(); }

void PieceRelay::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_reader.joinable()) m_reader.join();
  if (m_writer.joinable()) m_writer.join();
}

std::size_t PieceRelay::sizeOf(std::uint64_t piece) const {
  // The last piece is shorter: total 10, pieceSize 4, piece 2 gives min(4, 10 - 8) = 2.
  return static_cast<std::size_t>(std::min<std::uint64_t>(m_pieceSize, m_total - piece * m_pieceSize));
}

bool PieceRelay::step(const std::function<platform::Failure()>& work, std::uint64_t& done, platform::Failure& failure,
                      std::exception_ptr& error) {
  platform::Failure failed;
  std::exception_ptr raised;
  try {
    failed = work();
  } catch (...) {
    // Whatever it is (no memory, or the caller's own exception from a
    // callback) goes back to the calling thread unchanged.
    raised = std::current_exception();
  }
  const bool ok = !raised && !failed.failed();
  {
    std::lock_guard lock(m_mutex);
    // Only one outcome is kept per step: an exception over a failure over a count. Either of the
    // first two ends the calling loop.
    if (raised) error = raised;
    else if (!ok) failure = std::move(failed);
    else ++done;
  }
  // Broadcast, because the reader, the writer and the caller all wait on this one condition
  // variable for different counters.
  m_changed.notify_all();
  return ok;
}

bool PieceRelay::stopped() {
  std::lock_guard lock(m_mutex);
  return m_stop;
}

void PieceRelay::readLoop() {
  for (std::uint64_t piece = 0; piece < m_pieces; ++piece) {
    // Paused work reads no further piece.
    if (m_pause) m_pause->Pass([this] { return stopped(); });
    {
      // The piece's buffer is free once the one three pieces before is written.
      std::unique_lock lock(m_mutex);
      // Piece 3 reuses buffer 0, so it waits until m_written is at least 1 (3 < 1 + 3).
      m_changed.wait(lock, [&] { return m_stop || piece < m_written + kBuffers; });
      if (m_stop) return;
    }
    const bool done =
        step([&] { return m_fill(m_buffers[piece % kBuffers].get(), sizeOf(piece), piece * m_pieceSize); }, m_read,
             m_readFailure, m_readError);
    if (!done) return;
  }
}

void PieceRelay::writeLoop() {
  for (std::uint64_t piece = 0; piece < m_pieces; ++piece) {
    // Paused work writes no further piece.
    if (m_pause) m_pause->Pass([this] { return stopped(); });
    Out out;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [&] { return m_stop || piece < m_passed; });
      if (m_stop) return;
      // Slot piece % 3 is copied under the lock. Pass cannot refill it before piece + 3 is taken,
      // which needs this piece written first.
      out = m_out[piece % kBuffers];
    }
    // A zero-size pass is counted as written without calling Drain.
    const bool done = step([&] { return out.size > 0 ? m_drain(out.data, out.size) : platform::Failure {}; }, m_written,
                           m_writeFailure, m_writeError);
    if (!done) return;
  }
}

std::optional<PieceRelay::Piece> PieceRelay::Take() {
  std::unique_lock lock(m_mutex);
  if (m_taken == m_pieces) return std::nullopt;
  // A writer that failed frees no more buffers, so the reader may never get
  // to the next piece: its failure ends the wait too.
  if (serial() && m_read == 0 && !m_readError && !m_readFailure.failed()) {
    lock.unlock();
    step([&] { return m_fill(m_buffers[0].get(), sizeOf(0), 0); }, m_read, m_readFailure, m_readError);
    lock.lock();
  }
  m_changed.wait(lock, [&] {
    return m_read > m_taken || m_readError || m_writeError || m_readFailure.failed() || m_writeFailure.failed();
  });
  if (m_writeError) std::rethrow_exception(m_writeError);
  // A writer failure ends the caller's loop even when read pieces are waiting.
  if (m_writeFailure.failed()) return std::nullopt;
  // Nothing new was read, so the reader failed or raised; a plain failure is reported later by
  // Finish.
  if (m_read == m_taken) {
    if (m_readError) std::rethrow_exception(m_readError);
    return std::nullopt;
  }
  const std::uint64_t piece = m_taken++;
  return Piece {m_buffers[piece % kBuffers].get(), sizeOf(piece), piece * m_pieceSize};
}

void PieceRelay::Pass(const std::uint8_t* data, std::size_t size) {
  {
    std::lock_guard lock(m_mutex);
    if (m_writeError) std::rethrow_exception(m_writeError);
    if (m_writeFailure.failed()) return;
    // Only the pointer is kept, so the caller's bytes must stay valid until the writer has drained
    // them.
    m_out[m_passed % kBuffers] = {data, size};
    ++m_passed;
  }
  if (serial()) {
    // The serial drain runs without the mutex; step takes the mutex itself to record the outcome.
    step([&] { return size > 0 ? m_drain(data, size) : platform::Failure {}; }, m_written, m_writeFailure,
         m_writeError);
    std::lock_guard lock(m_mutex);
    if (m_writeError) std::rethrow_exception(m_writeError);
    return;
  }
  // Wakes the writer waiting for m_passed.
  m_changed.notify_all();
}

platform::Failure PieceRelay::Finish() {
  std::unique_lock lock(m_mutex);
  // Returns once every passed piece is written or the writer has failed, so no drain is still
  // running on the caller's data.
  m_changed.wait(lock, [&] { return m_written == m_passed || m_writeError || m_writeFailure.failed(); });
  if (m_writeError) std::rethrow_exception(m_writeError);
  if (m_writeFailure.failed()) return m_writeFailure;
  return m_readFailure;
}

}  // namespace bfimage

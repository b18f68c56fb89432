#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Failure.h"
#include "platform/PauseGate.h"

// A file transform's reading and writing overlapped with the transform
// itself: one reader thread fills the pieces of the file in order, the
// calling thread transforms each, one writer thread writes them out. Three
// buffers go round, so the reader is at most one piece ahead of the one
// being transformed and the writer at most one behind.
//
// Both threads are started with archive::StartWorker (tests count them
// there) and live no longer than the relay: its destructor stops and joins
// them, so an exception leaving the caller's loop takes no thread with it.
// A file of one piece has nothing to overlap: Take reads it and Pass writes
// it on the calling thread, and no thread starts.
// A file failure on a thread (what Fill or Drain returns) ends the relay and
// comes back from Finish; an exception (no memory) is raised again on the
// calling thread.
namespace bfimage {

class PieceRelay {
 public:
  // On the reader thread: fills `data` with the `size` bytes of the piece
  // that starts at offset `at`, or says why it cannot.
  using Fill = std::function<platform::Failure(std::uint8_t* data, std::size_t size, std::uint64_t at)>;
  // On the writer thread: writes out bytes the caller passed on, or says why
  // it cannot.
  using Drain = std::function<platform::Failure(const std::uint8_t* data, std::size_t size)>;

  struct Piece {
    std::uint8_t* data;
    std::size_t size;
    std::uint64_t at;
  };

  // Pieces of `pieceSize` bytes, the last one shorter, cover `total` bytes.
  // Both threads wait at `pause` (borrowed: the gate of the run the transform
  // works for; none: never held) before their next piece.
  PieceRelay(std::uint64_t total, std::size_t pieceSize, Fill fill, Drain drain,
             const platform::PauseGate* pause = nullptr);
  // Stops and joins both threads; a piece not yet written is dropped.
  ~PieceRelay();
  PieceRelay(const PieceRelay&) = delete;
  PieceRelay& operator=(const PieceRelay&) = delete;

  // The next piece once it is read, or nullopt after the last one or once
  // the reader or the writer failed (Finish says which). Raises what the
  // writer or the reader raised.
  std::optional<Piece> Take();
  // Hands part of the piece last taken to the writer (`size` 0: nothing of
  // it); its buffer returns to the reader once written. After the writer
  // failed, the bytes are dropped. Raises what the writer raised.
  void Pass(const std::uint8_t* data, std::size_t size);
  // Waits until every piece passed is written, then returns the writer's
  // failure, else the reader's, else none; raises what the writer raised.
  platform::Failure Finish();

 private:
  static constexpr std::size_t kBuffers = 3;
  struct Out {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
  };
  std::size_t sizeOf(std::uint64_t piece) const;
  // Runs one piece's work on a thread, then counts it in `done` or keeps
  // its failure in `failure` or what it raised in `error`; false when it
  // failed or raised.
  bool step(const std::function<platform::Failure()>& work, std::uint64_t& done, platform::Failure& failure,
            std::exception_ptr& error);
  bool serial() const { return m_pieces <= 1; }
  bool stopped();
  void readLoop();
  void writeLoop();
  void stop();

  const std::uint64_t m_total;
  const std::size_t m_pieceSize;
  const std::uint64_t m_pieces;
  Fill m_fill;
  Drain m_drain;
  const platform::PauseGate* const m_pause;
  // Only as many as there are pieces; never zero-filled, as Fill fills
  // what it is given.
  std::unique_ptr<std::uint8_t[]> m_buffers[kBuffers];
  Out m_out[kBuffers];

  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Pieces read, taken by the caller, passed to the writer and written.
  std::uint64_t m_read = 0;
  std::uint64_t m_taken = 0;
  std::uint64_t m_passed = 0;
  std::uint64_t m_written = 0;
  std::exception_ptr m_readError;
  std::exception_ptr m_writeError;
  platform::Failure m_readFailure;
  platform::Failure m_writeFailure;
  bool m_stop = false;
  std::thread m_reader;
  std::thread m_writer;
};

}  // namespace bfimage

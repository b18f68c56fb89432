#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/AppError.h"
#include "platform/SourceStamp.h"

namespace platform {
class clsFtpSocket;
}

namespace ftp {

// The data half of one FTP transfer, driven by clsFtpClient's dialogue: the
// data connection (passive or active), the local file sent or received, the
// bytes moved and the check that the data connection ended cleanly. It
// raises no event and sends no command; the client reads what a step did
// and answers for it on the control connection.
//
// Failures are thrown as AppError; the client's step around the call frames
// them. One transfer at a time: Begin forgets the last one.
class FtpTransfer {
 public:
  enum class Kind { Download, Upload, Listing };
  // How the data connection's close ends the transfer.
  enum class Closed {
    NotOurs,      // no connection of this transfer was made: nothing to do
    Clean,        // the data is complete on this side
    CutShort,     // the server closed before the upload was sent whole
    Unconfirmed,  // the upload went, but the server never closed its side
  };

  // The longest listing collected.
  static constexpr size_t kMaxListingBytes = 64 << 20;

  FtpTransfer();
  ~FtpTransfer();
  FtpTransfer(const FtpTransfer&) = delete;
  FtpTransfer& operator=(const FtpTransfer&) = delete;

  platform::clsFtpSocket& Socket() const { return *m_socket; }

  // A new transfer: what is left of the last one's data connection (an
  // upload's connection still closing after the server confirmed it) goes
  // now, with the events it has not delivered.
  void Begin(Kind kind, const std::string& remotePath);
  // The local side: a download's target (an existing file is resumed unless
  // overwritten), an upload's source and where in it to start.
  void SetDownloadTarget(const std::string& localPath, bool overwrite);
  void SetUploadSource(const std::string& localPath, std::int64_t startPosition);
  const std::string& RemotePath() const { return m_remotePath; }

  // Passive mode: only the port is taken from the 227 reply; the data
  // connection goes to `serverIP`, the server of the control connection.
  void ConnectPassive(const std::string& pasvReply, const std::string& serverIP);
  // Active mode: listens on `localIP`, at most 100 ports tried; gives the
  // PORT command's argument.
  std::string ListenActive(const std::string& localIP);
  // Active mode: takes an offered connection only from `serverIP`; false
  // leaves the listener listening.
  bool AcceptFrom(int requestID, const std::string& serverIP);
  // Passive mode: the data connection is made.
  void Connected() { m_dataOpened = true; }
  // Drops the data connection at once, silently.
  void AbortConnection();

  // Opens the download's local file; the length to resume from (0: none),
  // for REST.
  std::int64_t OpenDownloadFile();
  // Opens the upload's local file; the start position, for REST when 1 or
  // more.
  std::int64_t OpenUploadFile();
  bool LocalFileOpen() const { return m_localFile >= 0; }
  // Closes the local file; with forget, also drops the transfer's paths.
  void CloseLocalFile(bool forget = true);
  // Drops the listing collected so far.
  void ClearListing() { m_listing.clear(); }
  // A listing of more lines than this fails as one past kMaxListingBytes
  // does; 0 counts none. Kept from one transfer to the next.
  void LimitListingLines(size_t lines) { m_listingLineLimit = lines; }

  // Takes what the data connection received: a download writes it to the
  // local file, a listing collects it, anything else drops it. The bytes
  // taken; -1 when a listing would pass kMaxListingBytes or its line limit
  // (nothing taken).
  std::int64_t TakeArrival();
  // What the progress event reports: a download's bytes received (with the
  // resumed part), a listing's length, an upload's bytes sent.
  std::int64_t Progress() const;

  // The first chunk goes once STOR has been sent and the data connection is
  // open, whichever comes last: a server may connect in active mode as soon
  // as it gets PORT, or only after STOR.
  bool ReadyToStartUpload(bool storSent) const;
  void StartUpload();
  // The most one write hands to the data connection. A write carries whole
  // chunks of the send buffer's length, so the file goes in few large
  // writes while its progress is still told chunk by chunk.
  static constexpr std::int64_t kMaxSendBlock = 1 << 20;
  // Hands the next block to the data connection: as many chunks of
  // `chunkBytes` as fit in kMaxSendBlock (the file's last chunk may be
  // shorter); after the last, closes the local file and the data
  // connection's sending side. The bytes handed over.
  std::int64_t SendNext(std::int32_t chunkBytes);
  // The progress value at the end of each chunk handed over since the last
  // call, counting the start position; once the data connection has taken
  // them, they are the progress events due.
  std::vector<std::int64_t> TakeSentChunks();
  bool UploadStarted() const { return m_uploadStarted; }
  // Every byte handed over and the data connection closing.
  bool AllSent() const { return m_uploadSent; }
  // The upload failed because its local file changed while it was read.
  bool SourceChanged() const { return m_sourceChanged; }
  // The upload's local file's size at open: what it sends.
  std::int64_t UploadSize() const { return m_uploadSize; }

  // The data connection has closed.
  Closed DataClosed();
  // The server's final reply confirming the transfer.
  void Confirmed(int code) { m_finalCode = code; }
  // Both the data connection has closed and the server confirmed, in either
  // order.
  bool Complete() const { return m_dataClosed && m_finalCode != 0; }

  // The download's length as the server gave it (SIZE, or a 150 reply's
  // "(n bytes)"); -1 unknown.
  std::int64_t AnnouncedSize() const { return m_announcedSize; }
  void SetAnnouncedSize(std::int64_t size) { m_announcedSize = size; }
  // The download went on from a partial local file.
  bool Resumed() const { return m_resumed; }
  std::int64_t BytesReceived() const { return m_bytesReceived; }
  // A download that got other than the announced length has not delivered
  // the file.
  bool ShortOfAnnounced() const { return m_announcedSize >= 0 && m_bytesReceived != m_announcedSize; }
  // The listing collected; taking it empties it.
  std::string TakeListing();

 private:
  std::int32_t NextActivePort();
  // Marks the upload's local file as changed; the error to throw.
  AppError sourceChanged();

  std::shared_ptr<platform::clsFtpSocket> m_socket;
  Kind m_kind = Kind::Download;
  std::string m_remotePath;
  std::string m_localPath;
  bool m_overwrite = false;
  int m_localFile = -1;
  std::int64_t m_bytesReceived = 0;
  std::int64_t m_bytesSent = 0;
  std::int64_t m_startPosition = 0;
  std::int64_t m_uploadSize = 0;
  bool m_uploadStarted = false;
  bool m_uploadSent = false;
  bool m_sourceChanged = false;
  platform::SourceStamp m_stamp;  // the upload's local file at open
  bool m_dataClosed = false;
  bool m_dataOpened = false;  // this transfer's data connection was made
  int m_finalCode = 0;        // the transfer command's final reply, 0 before it
  std::int64_t m_announcedSize = -1;
  bool m_resumed = false;
  std::string m_listing;
  size_t m_listingLines = 0;
  size_t m_listingLineLimit = 0;
  std::string m_block;              // the block being handed over, kept between blocks
  std::int64_t m_reported = 0;      // the progress of the last chunk told
  std::int32_t m_chunkBytes = 512;  // the chunk length of the blocks handed over
  std::int32_t m_lastActivePort = 0;
  std::mt19937 m_portRandom {std::random_device {}()};
};

}  // namespace ftp

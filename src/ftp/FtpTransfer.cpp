/*
 * Carries out the data side of one FTP transfer for the client. Begin resets the counters. The
 * local file is opened for a download, resuming from an existing file's length unless it is
 * overwritten, or for an upload from its start position. The data socket either connects to the
 * port of a 227 reply or listens and accepts only the control server's address. Arrivals are
 * written to the file at the received offset or collected into a bounded listing. Uploads go out
 * in blocks of whole chunks, and the source is checked against its open-time stamp at the end.
 * DataClosed and Confirmed together make Complete.
 */
#include "ftp/FtpTransfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "ftp/FtpReplies.h"
#include "platform/AppError.h"
#include "platform/Checkpoint.h"
#include "platform/FileCopy.h"
#include "platform/SocketSupport.h"
#include "platform/clsFtpSocket.h"

using platform::clsFtpSocket;

namespace ftp {

namespace {

bool IsLocalFile(const std::string& path) {
  struct stat st {};
  // A missing path or a folder counts as no local file, so a download then starts at 0 and creates
  // it.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string PeerAddress(int fd) {
  sockaddr_in a {};
  socklen_t len = sizeof a;
  // Only an IPv4 peer is read; when getpeername fails the text is empty.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

// The local file's errno as its numbered error: read for an upload, written
// for a download.
AppError FileError(int err, bool written) {
  const platform::Failure e = written ? platform::fileops::TargetError(err) : platform::fileops::SourceError(err);
  return AppError(e.code, e.what, "clsFtpClient", err);
}

}  // namespace

FtpTransfer::FtpTransfer() : m_socket(clsFtpSocket::create()) {}

FtpTransfer::~FtpTransfer() {
  // Aborting the socket and then closing the file with the default forget also drops the paths.
  m_socket->Abort();
  CloseLocalFile();
}

void FtpTransfer::Begin(Kind kind, const std::string& remotePath) {
  AbortConnection();
  m_kind = kind;
  m_dataOpened = false;
  m_remotePath = remotePath;
  m_bytesReceived = 0;
  m_bytesSent = 0;
  m_uploadSize = 0;
  m_sourceChanged = false;
  m_uploadStarted = false;
  m_uploadSent = false;
  m_dataClosed = false;
  m_finalCode = 0;
  // -1 is unknown, which keeps ShortOfAnnounced false until SetAnnouncedSize gives a length.
  m_announcedSize = -1;
  m_resumed = false;
  m_listing.clear();
  m_listingLines = 0;
}

void FtpTransfer::SetDownloadTarget(const std::string& localPath, bool overwrite) {
  m_localPath = localPath;
  m_overwrite = overwrite;
}

void FtpTransfer::SetUploadSource(const std::string& localPath, std::int64_t startPosition) {
  m_localPath = localPath;
  // A negative start is taken as 0, so the whole file is sent.
  m_startPosition = startPosition < 0 ? 0 : startPosition;
}

void FtpTransfer::AbortConnection() { m_socket->Abort(); }

// ---------------------------------------------------------------- connection

void FtpTransfer::ConnectPassive(const std::string& pasvReply, const std::string& serverIP) {
  const PasvPort pasv = PasvPortInReply(pasvReply);
  if (pasv.errorNumber != 0) throw AppError(pasv.errorNumber, pasv.errorText);
  // Only the reply's port is used; the host is the control connection's server, and local port 0
  // lets the system choose.
  m_socket->Abort();
  m_socket->SetLocalPort(0);
  m_socket->Connect(serverIP, pasv.port);
}

// The next active-mode port: random in 20000-40000 at first, then one up,
// wrapping past 65535 to 20000.
std::int32_t FtpTransfer::NextActivePort() {
  // For example, a first pick of 31000 gives 31001 next; past 65535 the count starts again at
  // 20000.
  if (m_lastActivePort == 0) m_lastActivePort = std::uniform_int_distribution<std::int32_t>(20000, 40000)(m_portRandom);
  else ++m_lastActivePort;
  if (m_lastActivePort > 65535) m_lastActivePort = 20000;
  return m_lastActivePort;
}

std::string FtpTransfer::ListenActive(const std::string& localIP) {
  std::optional<AppError> lastError;
  bool listening = false;
  // Each port's AppError is kept; if none of the 100 ends listening, the last one is thrown, or
  // error 10048 when no attempt threw.
  for (int attempt = 0; attempt < 100 && !listening; ++attempt) {
    const std::int32_t port = NextActivePort();
    m_socket->Abort();
    m_socket->SetLocalPort(port);
    try {
      m_socket->Listen(localIP);
      listening = m_socket->State() == clsFtpSocket::sckListening;
    } catch (const AppError& e) {
      lastError = e;
    }
  }
  if (!listening) throw lastError.value_or(AppError(10048, platform::GetErrorDescription(10048)));
  std::string argument = localIP;
  for (char& c : argument)
    if (c == '.') c = ',';
  const std::int32_t port = m_socket->LocalPort();
  return argument + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

// Anyone but the server is turned away; the listener goes on listening.
bool FtpTransfer::AcceptFrom(int requestID, const std::string& serverIP) {
  if (PeerAddress(requestID) != serverIP) return false;
  // The listener is closed so that the same socket takes the accepted connection.
  if (m_socket->State() != clsFtpSocket::sckClosed) m_socket->CloseSocket();
  m_socket->Accept(requestID);
  m_dataOpened = true;
  return true;
}

// ---------------------------------------------------------------- local file

std::int64_t FtpTransfer::OpenDownloadFile() {
  std::int64_t size = 0;
  // An existing file is unlinked when overwriting, keeping the resume length at 0; otherwise its
  // length becomes the resume point.
  if (IsLocalFile(m_localPath)) {
    if (m_overwrite) {
      if (::unlink(m_localPath.c_str()) != 0) throw FileError(errno, true);
    } else {
      struct stat st {};
      if (::stat(m_localPath.c_str(), &st) != 0) throw FileError(errno, true);
      size = st.st_size;
    }
  }
  CloseLocalFile(false);
  // There is no O_TRUNC: the existing bytes stay, and TakeArrival writes after them at
  // m_bytesReceived.
  m_localFile = ::open(m_localPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (m_localFile < 0) throw FileError(errno, true);
  m_bytesReceived = size;
  // Resumed only when at least one byte was already there.
  m_resumed = size >= 1;
  return size;
}

std::int64_t FtpTransfer::OpenUploadFile() {
  // Progress counts the part skipped by REST from the start.
  m_bytesSent = m_startPosition;
  CloseLocalFile(false);
  m_localFile = ::open(m_localPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_localFile < 0) throw FileError(errno, false);
  struct stat st {};
  if (::fstat(m_localFile, &st) != 0) throw FileError(errno, false);
  m_uploadSize = st.st_size;
  // SendNext compares the file against this stamp once every byte is handed over.
  m_stamp = platform::SourceStamp::Of(st);
  return m_startPosition;
}

void FtpTransfer::CloseLocalFile(bool forget) {
  if (m_localFile >= 0) ::close(m_localFile);
  m_localFile = -1;
  // With forget false, as when a file is reopened, the paths of the transfer under way stay.
  if (!forget) return;
  m_localPath.clear();
  m_remotePath.clear();
  m_overwrite = false;
}

// ---------------------------------------------------------------- data

std::int64_t FtpTransfer::TakeArrival() {
  std::string block;
  m_socket->GetData(block);
  // An empty read changes nothing and counts 0.
  if (block.empty()) return 0;
  const auto size = static_cast<std::int64_t>(block.size());
  if (m_kind == Kind::Download) {
    if (m_localFile < 0) throw AppError(52, "Bad file name or number", "clsFtpClient");
    size_t done = 0;
    while (done < block.size()) {
      // Each write lands at the offset after the bytes already written, and short writes are
      // looped until the block is written whole.
      const ssize_t n = ::pwrite(m_localFile, block.data() + done, block.size() - done,
                                 static_cast<off_t>(m_bytesReceived + static_cast<std::int64_t>(done)));
      if (n < 0) throw FileError(errno, false);
      done += static_cast<size_t>(n);
    }
    m_bytesReceived += size;
  } else if (m_kind == Kind::Listing) {
    // The check comes before appending, so a block that would pass the bound is not taken; -1
    // tells the client to fail.
    if (m_listing.size() + block.size() > kMaxListingBytes) return -1;
    // Counted as it comes, so an endless listing of short lines stops at its
    // line limit long before the byte bound.
    if (m_listingLineLimit != 0) {
      // Only newlines are counted, block by block; a block with 3 lines adds 3 toward the limit.
      m_listingLines += static_cast<size_t>(std::count(block.begin(), block.end(), '\n'));
      if (m_listingLines > m_listingLineLimit) return -1;
    }
    m_listing += block;
  }
  return size;
}

std::int64_t FtpTransfer::Progress() const {
  switch (m_kind) {
    case Kind::Download: return m_bytesReceived;
    case Kind::Listing: return static_cast<std::int64_t>(m_listing.size());
    case Kind::Upload: return m_bytesSent;
  }
  // Reached only for a value outside the three kinds.
  return 0;
}

std::string FtpTransfer::TakeListing() {
  std::string listing;
  // The swap hands over the text without copying and leaves the collected listing empty.
  listing.swap(m_listing);
  return listing;
}

// ---------------------------------------------------------------- upload

bool FtpTransfer::ReadyToStartUpload(bool storSent) const {
  // The upload starts once: after STOR, with the local file open and the data socket connected.
  return !m_uploadStarted && storSent && m_localFile >= 0 && m_socket->State() == clsFtpSocket::sckConnected;
}

void FtpTransfer::StartUpload() {
  m_uploadStarted = true;
  m_bytesSent = m_startPosition;
  // TakeSentChunks reports only chunks past the start position.
  m_reported = m_startPosition;
}

std::int64_t FtpTransfer::SendNext(std::int32_t chunkBytes) {
  if (m_uploadSent) return 0;
  // Once the size at open is reached, the stamp is checked, the file is closed, the sending side
  // is closed, and every later call returns 0.
  if (m_bytesSent >= m_uploadSize) {
    // Sent as it was at open, or it was changing under the upload: the
    // server would hold no state the file ever had.
    if (!m_stamp.UnchangedAt(m_localFile, static_cast<std::uint64_t>(m_uploadSize))) throw sourceChanged();
    CloseLocalFile(false);
    m_uploadSent = true;
    m_socket->CloseSocket();
    return 0;
  }
  m_chunkBytes = std::max<std::int32_t>(1, chunkBytes);
  // For example, 8192-byte chunks give 128 per block, up to 1 MiB. A single 3,000,000-byte chunk
  // gives one chunk per block. With 1000 bytes left, the block is 1000.
  const std::int64_t chunks = std::max<std::int64_t>(1, kMaxSendBlock / m_chunkBytes);
  const std::int64_t block = std::min<std::int64_t>(m_uploadSize - m_bytesSent, chunks * m_chunkBytes);
  m_block.resize(static_cast<size_t>(block));
  size_t done = 0;
  while (done < m_block.size()) {
    const ssize_t n = ::pread(m_localFile, m_block.data() + done, m_block.size() - done,
                              static_cast<off_t>(m_bytesSent + static_cast<std::int64_t>(done)));
    // An interrupted read is retried at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(errno, false);
    // Shorter than at open: cut while it was sent.
    if (n == 0) throw sourceChanged();
    done += static_cast<size_t>(n);
  }
  platform::Checkpoint("source-block");
  // Counted before the hand-over, so TakeSentChunks sees this block.
  m_bytesSent += block;
  m_socket->SendBuffer(m_block);
  return block;
}

AppError FtpTransfer::sourceChanged() {
  m_sourceChanged = true;
  const platform::Failure f = platform::fileops::ChangedWhileRead(m_localPath);
  return AppError(f.code, f.what, "clsFtpClient");
}

std::vector<std::int64_t> FtpTransfer::TakeSentChunks() {
  std::vector<std::int64_t> ends;
  while (m_reported < m_bytesSent) {
    // For example, from 0 with 8192-byte chunks and 20000 sent, the ends are 8192, 16384 and
    // 20000; the last chunk may be shorter.
    m_reported = std::min(m_bytesSent, m_reported + m_chunkBytes);
    ends.push_back(m_reported);
  }
  return ends;
}

// ---------------------------------------------------------------- the end

FtpTransfer::Closed FtpTransfer::DataClosed() {
  // Only the close of a connection opened for this transfer counts.
  if (!m_dataOpened) return Closed::NotOurs;
  // For a download or a listing the close alone is enough; an upload also needs every byte sent
  // and the server's own close.
  if (m_kind == Kind::Upload) {
    // The server ended the data connection before the file was sent.
    if (!m_uploadSent) return Closed::CutShort;
    // The server never closed its side: nothing tells that it read the end
    // of the file.
    if (!m_socket->ClosedByPeer()) return Closed::Unconfirmed;
  }
  // Complete still waits for Confirmed to give a nonzero code.
  m_dataClosed = true;
  return Closed::Clean;
}

}  // namespace ftp

// clsFtpClient's transfers: the dialogue that prepares a download, an
// upload or a listing on the control connection, the data connection's
// events, and the transfer methods. The rest of the client is in
// clsFtpClient.cpp.
#include "ftp/clsFtpClient.h"

#include <exception>
#include <string>

#include "foundation/StatusLog.h"
#include "ftp/FtpTransfer.h"
#include "ftp/clsFtpTimeout.h"
#include "platform/AppError.h"
#include "platform/Failure.h"
#include "platform/SocketSupport.h"
#include "platform/TextUtil.h"
#include "platform/clsFtpSocket.h"

using platform::HoldsLineBreakOrNul;

namespace {

ftp::FtpTransfer::Kind KindOf(int method) {
  if (method == clsFtpClient::ftpUploadFile) return ftp::FtpTransfer::Kind::Upload;
  if (method == clsFtpClient::ftpEnumFiles) return ftp::FtpTransfer::Kind::Listing;
  return ftp::FtpTransfer::Kind::Download;
}

}  // namespace

void clsFtpClient::RaiseFromStep(const char* step, const std::exception& x) {
  AppError a = AsAppError(x);
  a.description = std::string("clsFtpClient.") + step + " failed: " + a.description;
  throw a;
}

// Ends the running transfer whole: data connection, local file and listing.
void clsFtpClient::DropTransfer() {
  CloseDataConnection();
  m_transfer.CloseLocalFile();
  m_transfer.ClearListing();
}

// Starts a transfer method: its first command is TYPE. A remote path that
// holds a line break ends the method at once, with nothing sent.
bool clsFtpClient::BeginTransfer(int method, const std::string& remotePath) {
  m_transfer.Begin(KindOf(method), remotePath);
  BeginAsyncMethod(method);
  if (HoldsLineBreakOrNul(remotePath)) {
    const std::string verb = method == ftpDownloadFile ? "RETR" : "STOR";
    const std::string text = "Invalid procedure call or argument: CR, LF or NUL in the argument of " + verb;
    m_transfer.CloseLocalFile();
    FailCommand(5, text);
    return false;
  }
  return SendFtpCommand(DialogueStep::Type, method == ftpEnumFiles || m_transferMode == 0 ? "A" : "I");
}

// Every refusal ends the transfer whole: data connection and local file too.
void clsFtpClient::RefuseTransfer(int code) {
  DropTransfer();
  RaiseFtpError(code);
}

void clsFtpClient::TransferDialogue(const ftp::FtpReply& reply) {
  const int code = reply.code;
  const int method = m_activeMethod;
  const bool preliminary = code >= 100 && code <= 199;
  const bool done = code == 226 || code == 250;
  if (m_step == DialogueStep::Type) {
    if (code != 200) return RefuseTransfer(code);
    // A binary download's length is checked against the size the server
    // gives; a server that refuses SIZE may still announce it with 150.
    if (method == ftpDownloadFile && m_transferMode != 0) {
      SendFtpCommand(DialogueStep::Size, m_transfer.RemotePath());
      return;
    }
    if (m_passiveMode) SendFtpCommand(DialogueStep::Pasv);
    else SendPORTCommand();
  } else if (m_step == DialogueStep::Size) {
    if (code == 213) m_transfer.SetAnnouncedSize(ftp::SizeInReply(reply.text, false));
    if (m_passiveMode) SendFtpCommand(DialogueStep::Pasv);
    else SendPORTCommand();
  } else if (m_step == DialogueStep::Pasv) {
    if (code != 227) return RefuseTransfer(code);
    EstablishPasvDataConnection(reply.text);
  } else if (m_step == DialogueStep::Port) {
    if (code != 200) return RefuseTransfer(code);
    OpenDataChannel();
  } else if (m_step == DialogueStep::Rest) {
    if (code != 350) return RefuseTransfer(code);
    SendFtpCommand(method == ftpDownloadFile ? DialogueStep::Retr : DialogueStep::Stor, m_transfer.RemotePath());
  } else if ((m_step == DialogueStep::List || m_step == DialogueStep::Mlsd) && m_listingCut) {
    // The listing failed already; its reply only brings the session back in step.
    if (preliminary) return;
    EndAsyncMethod();
    RaiseMethodErrorEvent(ftpEnumFiles);
  } else if (m_step == DialogueStep::Retr || m_step == DialogueStep::List || m_step == DialogueStep::Mlsd) {
    // Without a resume, the "(n bytes)" of a 150 reply is the whole length.
    if (preliminary && m_step == DialogueStep::Retr && m_transfer.AnnouncedSize() < 0 && m_transferMode != 0 &&
        !m_transfer.Resumed())
      m_transfer.SetAnnouncedSize(ftp::SizeInReply(reply.text, true));
    if (preliminary) return;
    if (!done) return RefuseTransfer(code);
    m_transfer.Confirmed(code);
    FinishIfComplete();
  } else if (m_step == DialogueStep::Stor) {
    if (preliminary) {
      StartUpload();
      return;
    }
    // Confirmed only after every byte went out; any other final reply, or a
    // confirmation before the end, is a failure. The data connection's clean
    // close completes it (either order).
    if (!done || !m_transfer.AllSent()) return RefuseTransfer(code);
    m_transfer.Confirmed(code);
    FinishIfComplete();
  }
}

// A transfer is complete when both the data connection has closed and the
// server confirmed the transfer, in either order.
void clsFtpClient::FinishIfComplete() {
  if (!m_transfer.Complete()) return;
  const int method = m_activeMethod;
  if (method == ftpUploadFile) {
    m_transfer.CloseLocalFile();
    EndAsyncMethod();
    RaiseResult(ftpUploadFile, ftpResultSuccess);
  } else if (method == ftpDownloadFile) {
    EndAsyncMethod();
    m_transfer.CloseLocalFile();
    // A server that closes half-way and still confirms has not delivered
    // the file.
    if (m_transfer.ShortOfAnnounced()) {
      RecordError(16003,
                  "The download ended after " + std::to_string(m_transfer.BytesReceived()) + " of " +
                      std::to_string(m_transfer.AnnouncedSize()) + " bytes.",
                  "clsFtpClient.DownloadFile");
      RaiseMethodErrorEvent(ftpDownloadFile);
      return;
    }
    RaiseResult(ftpDownloadFile, ftpResultSuccess);
  } else if (method == ftpEnumFiles) {
    EndAsyncMethod();
    m_currentDirectoryListing = m_transfer.TakeListing();
    m_currentDirectoryFiles = m_listFacts ? ftp::ParseMlsdListing(m_currentDirectoryListing)
                                          : ftp::ParseDirectoryListing(m_currentDirectoryListing, m_briefListings);
    if (m_briefListings) std::string().swap(m_currentDirectoryListing);
    if (!m_currentDirectoryFiles) {
      RecordError(16002, "Unknown listing format.", "clsFtpClient.m_objDataSocket_OnClose");
      RaiseMethodErrorEvent(ftpEnumFiles);
    } else {
      RaiseResult(ftpEnumFiles, ftpResultSuccess);
    }
  }
}

void clsFtpClient::EstablishPasvDataConnection(const std::string& reply) {
  // A reply that names no usable port is the server's fault, told in its
  // own words rather than as a failed step of the client.
  if (const ftp::PasvPort pasv = ftp::PasvPortInReply(reply); pasv.errorNumber != 0) {
    const int method = m_activeMethod;
    DropTransfer();
    EndAsyncMethod();
    RecordError(pasv.errorNumber, pasv.errorText, "clsFtpClient.EstablishPasvDataConnection");
    RaiseMethodErrorEvent(method);
    return;
  }
  try {
    SetState(ftpStateOpeningDataConnection);
    m_transfer.ConnectPassive(reply, m_objControlSocket->RemoteHostIP());
  } catch (const std::exception& x) {
    RaiseFromStep("EstablishPasvDataConnection", x);
  }
}

// Active mode: the data connection listens on the control connection's
// local address.
void clsFtpClient::SendPORTCommand() {
  try {
    SetState(ftpStateOpeningDataConnection);
    SendFtpCommand(DialogueStep::Port, m_transfer.ListenActive(m_objControlSocket->LocalIP()));
  } catch (const std::exception& x) {
    RaiseFromStep("SendPORTCommand", x);
  }
}

// The data connection is ready (passive: connected; active: PORT accepted).
void clsFtpClient::OpenDataChannel() {
  switch (m_activeMethod) {
    case ftpDownloadFile:
      OpenLocalFile();
      if (m_activeMethod == ftpDownloadFile && m_step != DialogueStep::Rest)
        SendFtpCommand(DialogueStep::Retr, m_transfer.RemotePath());
      break;
    case ftpUploadFile:
      OpenLocalFileForUpload();
      if (m_activeMethod == ftpUploadFile && m_step != DialogueStep::Rest)
        SendFtpCommand(DialogueStep::Stor, m_transfer.RemotePath());
      break;
    case ftpEnumFiles:
      if (m_listFacts) SendFtpCommand(DialogueStep::Mlsd);
      else SendFtpCommand(DialogueStep::List, m_listHidden ? "-a" : "");
      break;
    default: break;
  }
}

// Opens the download's local file: a file already there is resumed at its
// length (REST) unless it is to be overwritten.
void clsFtpClient::OpenLocalFile() {
  try {
    const std::int64_t size = m_transfer.OpenDownloadFile();
    if (size >= 1) SendFtpCommand(DialogueStep::Rest, std::to_string(size));
  } catch (const std::exception& x) {
    RaiseFromStep("OpenLocalFile", x);
  }
}

void clsFtpClient::OpenLocalFileForUpload() {
  try {
    const std::int64_t start = m_transfer.OpenUploadFile();
    if (start >= 1) SendFtpCommand(DialogueStep::Rest, std::to_string(start));
  } catch (const std::exception& x) {
    RaiseFromStep("OpenLocalFileForUpload", x);
  }
}

void clsFtpClient::StartUpload() {
  if (m_activeMethod != ftpUploadFile || !m_transfer.ReadyToStartUpload(m_step == DialogueStep::Stor)) return;
  m_transfer.StartUpload();
  UploadData();
}

// One block in flight: the next goes when the socket reports the last one
// sent. After the last, the local file and the data connection close and the
// server's reply to STOR ends the method.
void clsFtpClient::UploadData() {
  if (m_activeMethod != ftpUploadFile || m_transfer.AllSent() || m_holdTimer.isActive()) return;
  if (m_hold && m_hold()) {
    m_objTimeOut->StopTimer();
    m_heldSince.start();
    m_holdTimer.start();
    return;
  }
  try {
    m_methodBytes += m_transfer.SendNext(m_sendBufferLength);
  } catch (const std::exception& x) {
    RaiseFromStep("UploadData", x);
  }
}

// A held upload goes on with its next block once the hold is off; its idle
// time-out starts afresh.
void clsFtpClient::HoldTick() {
  if (m_activeMethod != ftpUploadFile) {
    m_holdTimer.stop();
    return;
  }
  if (m_hold && m_hold()) return;
  m_holdTimer.stop();
  m_heldMs += m_heldSince.elapsed();
  m_objTimeOut->Reset();
  UploadData();
}

void clsFtpClient::m_objDataSocket_OnConnect() {
  if (!DataTransferInProgress()) return;
  m_transfer.Connected();
  OpenDataChannel();
}

// Active mode: only the server the control connection talks to may connect.
void clsFtpClient::m_objDataSocket_OnConnectionRequest(int requestID) {
  if (!DataTransferInProgress()) return;
  if (!m_transfer.AcceptFrom(requestID, m_objControlSocket->RemoteHostIP())) return;
  if (m_activeMethod == ftpUploadFile) StartUpload();
}

void clsFtpClient::m_objDataSocket_OnDataArrival() {
  if (m_activeMethod != ftpNone) m_objTimeOut->Reset();
  if (!DataTransferInProgress()) {
    std::string dropped;
    m_transfer.Socket().GetData(dropped);
    return;
  }
  if (m_listingCut) {
    std::string dropped;
    m_transfer.Socket().GetData(dropped);
    return;
  }
  const std::int64_t taken = m_transfer.TakeArrival();
  if (taken < 0) {
    DropTransfer();
    RecordError(10040, platform::GetErrorDescription(10040), "clsFtpClient.m_objDataSocket_OnDataArrival");
    // Ended here, the listing's reply would later pay for the next command
    // and leave that command waiting for an answer already taken.
    if ((m_step == DialogueStep::List || m_step == DialogueStep::Mlsd) && m_repliesOwed > 0) {
      m_listingCut = true;
      return;
    }
    EndAsyncMethod();
    RaiseMethodErrorEvent(ftpEnumFiles);
    return;
  }
  if (taken == 0 || m_activeMethod == ftpUploadFile) return;
  m_methodBytes += taken;
  const std::int64_t progress = m_transfer.Progress();
  Queue([this, progress] { emit OnDataTransferProgress(progress); });
}

// The data connection took the last block: each of its chunks is told, and
// the next block goes.
void clsFtpClient::m_objDataSocket_OnSendComplete() {
  if (m_activeMethod != ftpUploadFile) return;
  m_objTimeOut->Reset();
  for (const std::int64_t progress : m_transfer.TakeSentChunks())
    Queue([this, progress] { emit OnDataTransferProgress(progress); });
  UploadData();
}

void clsFtpClient::m_objDataSocket_OnClose() {
  if (!DataTransferInProgress() || m_listingCut) return;
  try {
    switch (m_transfer.DataClosed()) {
      case ftp::FtpTransfer::Closed::NotOurs: break;
      case ftp::FtpTransfer::Closed::Clean: FinishIfComplete(); break;
      case ftp::FtpTransfer::Closed::CutShort:
      case ftp::FtpTransfer::Closed::Unconfirmed:
        m_transfer.CloseLocalFile();
        EndAsyncMethod();
        RecordError(10053, platform::GetErrorDescription(10053), "clsFtpClient.m_objDataSocket_OnClose");
        RaiseMethodErrorEvent(ftpUploadFile);
        break;
    }
  } catch (const std::exception& x) {
    RaiseFromStep("m_objDataSocket_OnClose", x);
  }
}

void clsFtpClient::m_objDataSocket_OnError(int number, const std::string& description, const std::string& source) {
  const int method = m_activeMethod;
  if (!DataTransferInProgress() || m_listingCut) return;
  EndAsyncMethod();
  RecordError(number, description, source.empty() ? "clsFtpClient.m_objDataSocket_OnError" : source);
  DropTransfer();
  RaiseMethodErrorEvent(method);
}

void clsFtpClient::DownloadFile(const std::string& strRemoteFilePath, const std::string& strLocalFilePath,
                                bool OverWrite) {
  try {
    while (m_activeMethod != ftpNone) CancelAsyncMethod();
    if (strRemoteFilePath.empty() || strLocalFilePath.empty()) {
      RecordError(5, "Download Failed: Invalid Procedure Call or Argument", "clsFtpClient.DownloadFile");
      return;
    }
    m_transfer.SetDownloadTarget(strLocalFilePath, OverWrite);
    BeginTransfer(ftpDownloadFile, strRemoteFilePath);
  } catch (const std::exception& x) {
    const AppError e = AsAppError(x);
    if (m_activeMethod == ftpDownloadFile) EndAsyncMethod();
    RecordError(e.number, "FTP Download File Failed", "clsFtpClient.DownloadFile");
    modGeneral::LogEvent("FTP Download File Failed");
  }
}

void clsFtpClient::EnumFiles(bool hidden) {
  m_listFacts = false;
  enumerate(hidden);
}

void clsFtpClient::EnumFacts() {
  m_listFacts = true;
  enumerate(false);
}

void clsFtpClient::enumerate(bool hidden) {
  try {
    if (m_activeMethod != ftpNone) {
      if (m_activeMethod == ftpEnumFiles) {
        CloseDataConnection();
        m_transfer.ClearListing();
        EndAsyncMethod();
      }
      throw AppError(16007,
                     "Cannot execute the EnumFiles method. Waiting fot the server response on the previous command.",
                     "clsFtpClient.EnumFiles");
    }
    m_transfer.CloseLocalFile();
    // A listing that fails must not leave the last one's entries standing
    // for this folder.
    m_currentDirectoryFiles.reset();
    m_currentDirectoryListing.clear();
    m_listHidden = hidden;
    BeginTransfer(ftpEnumFiles, "");
  } catch (const std::exception& x) {
    const AppError e = AsAppError(x);
    if (m_activeMethod == ftpEnumFiles) EndAsyncMethod();
    Notify(platform::Failure {.code = e.number, .what = "FTP Enumerate File failed", .path = {}});
  }
}

void clsFtpClient::UploadFile(const std::string& strLocalFile, const std::string& strRemoteFile,
                              std::int64_t lngStartPosition) {
  while (m_activeMethod != ftpNone) CancelAsyncMethod();
  if (strLocalFile.empty() || strRemoteFile.empty())
    throw AppError(5, "Invalid procedure call or argument", "clsFtpClient.UploadFile");
  m_transfer.SetUploadSource(strLocalFile, lngStartPosition);
  BeginTransfer(ftpUploadFile, strRemoteFile);
}

#pragma once

#include <chrono>
#include <exception>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

#include "ftp/FtpReplies.h"
#include "ftp/FtpTransfer.h"
#include "ftp/clsFtpFiles.h"
#include "platform/Failure.h"
#include "platform/QueuedEvents.h"

class clsFtpTimeout;
struct AppError;
namespace platform {
class clsFtpSocket;
}
namespace ftp {
class FtpSession;
// Defined by the tests alone: how they make a bare client to drive.
struct ClientSeam;
}  // namespace ftp

// The details of the last failure of an FTP method.
struct clsFtpError {
  std::int32_t Number = 0;
  std::string Description;
  std::string Source;
};

// One FTP session with one server: a control connection, a data connection
// and a method time-out. Methods are asynchronous: a call checks its
// arguments, sends the first command and returns; the outcome arrives as the
// method's result event (0 success, 1 error with LastFtpError, 2 time-out, 3
// cancelled). At most one method runs at a time; Busy tells.
//
// Events are Qt signals, and none fires from inside a method call: what a
// call raises is delivered by the event loop afterwards, in order. Busy,
// FtpSessionState and LastFtpError change at once. An owner may drop its
// client from inside any event.
class clsFtpClient : public QObject, public std::enable_shared_from_this<clsFtpClient> {
  Q_OBJECT

 public:
  enum FtpActiveMethod : int {
    ftpNone = 0,
    ftpConnect = 1,
    ftpGetCurrentDirectory = 2,
    ftpSetCurrentDirectory = 3,
    ftpCreateDirectory = 4,
    ftpRemoveDirectory = 5,
    ftpRenameFile = 6,
    ftpDeleteFile = 7,
    ftpDownloadFile = 8,
    ftpUploadFile = 9,
    ftpEnumFiles = 10,
    ftpQuitSession = 11,
    ftpGetFileSize = 12,
    ftpGetFeatures = 13,
    ftpGetModifyTime = 14,
  };
  enum FtpMethodResult : int { ftpResultSuccess = 0, ftpResultError = 1, ftpResultTimeOut = 2, ftpResultCancelled = 3 };
  // Named apart from the FtpSessionState accessor, which returns one of these.
  enum FtpState : int {
    ftpStateIdle = 0,
    ftpStateClosed = 1,
    ftpStateConnecting = 2,
    ftpStateConnected = 3,
    ftpStateLoggingIn = 4,
    ftpStateLoggedIn = 5,
    ftpStateChangingDir = 6,
    ftpStateDeletingFile = 7,
    ftpStateRemovingDir = 8,
    ftpStateCreatingDir = 9,
    ftpStateRenaming = 10,
    ftpStateOpeningDataConnection = 11,
    ftpStateListing = 13,
    ftpStateDownloading = 15,
    ftpStateUploading = 17,
    ftpStateQuitting = 19,
  };

  // Tells the owner of a method that failed before it began; a window shows
  // the text in a box (an OK button, the program's title).
  using Notifier = std::function<void(const std::string& text)>;

  // The password sent for an anonymous log-in.
  static constexpr const char* kAnonymousPassword = "anonymous@quillon.example";
  // The longest unfinished reply the client collects.
  static constexpr size_t kMaxReplyBytes = platform::ReplyReader::kMaxReplyBytes;
  // The longest listing the client collects.
  static constexpr size_t kMaxListingBytes = ftp::FtpTransfer::kMaxListingBytes;
  // A transfer's overall limit grows by one second per this many bytes moved.
  static constexpr std::int64_t kMinBytesPerSecond = 64 << 10;

  ~clsFtpClient() override;
  clsFtpClient(const clsFtpClient&) = delete;
  clsFtpClient& operator=(const clsFtpClient&) = delete;

  // The notices go to this notifier, called from the event loop; with none
  // set they are only kept (LastNotice).
  void SetNotifier(Notifier notifier) { m_notifier = std::move(notifier); }
  // The last method that failed before it began, and why: it raised no
  // result. Empty before any.
  const platform::Failure& LastNotice() const { return m_lastNotice; }

  void Connect();
  void SetCurrentDirectory(const std::string& strDirectoryPath);
  void GetCurrentDirectory();
  void CreateDirectory(const std::string& strDirectoryPath);
  void RemoveDirectory(const std::string& strDirectoryPath);
  void DeleteFile(const std::string& strFilePath);
  void RenameFile(const std::string& strOldFileName, const std::string& strNewFileName);
  void DownloadFile(const std::string& strRemoteFilePath, const std::string& strLocalFilePath, bool OverWrite);
  // `hidden` asks for names that begin with "." too ("LIST -a"), which some
  // servers leave out otherwise; a server may refuse it.
  void EnumFiles(bool hidden = false);
  // MLSD: the entries with the facts the server gives of each
  // (ftp::ParseMlsdListing); only where the server offers it (OffersMlsd).
  void EnumFacts();
  // FEAT; on success OffersMlsd tells whether the server's features name
  // MLST with a "type" fact among those it gives.
  void GetFeatures();
  bool OffersMlsd() const { return m_offersMlsd; }
  // The last successful FEAT named MDTM.
  bool OffersMdtm() const { return m_offersMdtm; }
  void UploadFile(const std::string& strLocalFile, const std::string& strRemoteFile, std::int64_t lngStartPosition);
  void QuitSession();
  // SIZE of a remote file; on success RemoteFileSize holds it.
  void GetFileSize(const std::string& strRemoteFile);
  // MDTM of a remote file; on success RemoteModified holds the time the
  // server gave, in the form of MLSD's "modify" fact (ftp::IsModifyStamp).
  // A reply of any other form fails with error 16003. The path should not
  // begin with digits: some servers read "MDTM <14 digits> <name>" as an
  // order to set the time.
  void GetModifyTime(const std::string& strRemoteFile);
  void CancelAsyncMethod();
  void CloseControlConnection();

  bool DataTransferInProgress() const;
  bool Busy() const { return m_state != ftpStateIdle && m_state != ftpStateClosed; }
  // The entries of the last listing; none before the first listing and
  // after one that could not be read.
  const clsFtpFiles* CurrentDirectoryFiles() const {
    return m_currentDirectoryFiles ? &*m_currentDirectoryFiles : nullptr;
  }
  const std::string& CurrentDirectoryListing() const { return m_currentDirectoryListing; }
  const std::string& CurrentDirectory() const { return m_currentDirectory; }
  // The size the last successful GetFileSize read, -1 before.
  std::int64_t RemoteFileSize() const { return m_remoteFileSize; }
  // The time the last successful GetModifyTime read, "" before.
  const std::string& RemoteModified() const { return m_remoteModified; }
  // The continuation text of the last multi-line reply, or of the one still
  // arriving; reading empties it.
  std::string FtpServerMessage();
  // The bytes of server replies this client has looked at, for checking that
  // reading them stays linear.
  std::uint64_t ReplyBytesScanned() const { return m_replies.BytesScanned(); }

  const std::string& FtpServer() const { return m_ftpServer; }
  void SetFtpServer(const std::string& host) { m_ftpServer = host; }
  const std::string& Password() const { return m_password; }
  void SetPassword(const std::string& password) { m_password = password; }
  const std::string& Username() const { return m_username; }
  void SetUsername(const std::string& user) { m_username = user; }
  bool PassiveMode() const { return m_passiveMode; }
  void SetPassiveMode(bool passive) { m_passiveMode = passive; }
  std::int32_t SendBufferLenght() const { return m_sendBufferLength; }
  void SetSendBufferLenght(std::int64_t bytes);  // 512 to 8192, else error 380
  std::int32_t RemotePort() const { return m_remotePort; }
  void SetRemotePort(std::int64_t port);  // 1 to 65535, else error 380
  std::int32_t TransferMode() const { return m_transferMode; }
  void SetTransferMode(std::int32_t mode) { m_transferMode = mode; }
  // The method time-out in seconds; 0 or less means the default of 60 s.
  std::int16_t TimeOut() const { return m_timeOutSetting; }
  void SetTimeOut(std::int16_t intSeconds);
  // The length of the time-out's second (clsFtpTimeout::SetSecondLength).
  void SetTimeOutSecond(std::chrono::milliseconds length);
  int FtpSessionState() const { return m_state; }
  int ActiveMethod() const { return m_activeMethod; }
  const std::string& LastServerResponse() const { return m_lastServerResponse; }
  // The control socket is connected: false from CloseControlConnection on,
  // while FtpSessionState waits for the server's side of the close.
  bool ControlConnected() const;
  // The whole reply last handed to a method's dialogue.
  const std::string& LastReply() const { return m_lastReply; }
  // The verb of the last command sent ("" before any): the one a silent
  // server left unanswered, where a method sends several.
  std::string LastCommandVerb() const { return VerbOf(m_step); }
  const clsFtpError& LastFtpError() const { return m_lastFtpError; }
  // The running or last download's length as the server gave it; -1 unknown.
  std::int64_t AnnouncedSize() const { return m_transfer.AnnouncedSize(); }
  // The last upload failed because its local file changed while it was sent.
  bool UploadSourceChanged() const { return m_transfer.SourceChanged(); }
  // The bytes the last upload sent: its local file's size when it opened it.
  std::int64_t UploadSize() const { return m_transfer.UploadSize(); }
  // Listings keep of each entry only what a clean-up needs (its name, kind,
  // size, time and link target), not their text, and one of more than
  // `maxEntries` lines fails with error 10040 as one past kMaxListingBytes
  // does. 0, the default, keeps every column and the text.
  void SetBriefListings(size_t maxEntries);
  // How long a closing control connection waits for the server's side.
  void SetCloseLimit(std::chrono::milliseconds limit);
  // How long any method may run in all (10 minutes unless set), however
  // often the server answers; a transfer gets one second more per
  // kMinBytesPerSecond bytes moved. A method that passes it ends with
  // result 2 and error 10060.
  void SetMethodLimit(std::chrono::milliseconds limit) { m_methodLimit = limit; }
  // Asked before each block an upload sends. While it holds, the upload
  // sends nothing more and waits on the same STOR and data connection; the
  // idle time-out and the overall limit do not count that time, since a
  // held upload is not a silent server. The server's own idle limit still
  // may end a long hold, which fails the upload as any closed connection
  // does. Unset, an upload is never held.
  void SetHold(std::function<bool()> held) { m_hold = std::move(held); }

 signals:
  void OnConnect(int AsyncResultStatus);
  void OnCreateDirectory(int AsyncResultStatus);
  void OnDeleteFile(int AsyncResultStatus);
  void OnGetCurrentDirectory(int AsyncResultStatus);
  void OnSetCurrentDirectory(int AsyncResultStatus);
  void OnRemoveDirectory(int AsyncResultStatus);
  void OnRenameFile(int AsyncResultStatus);
  void OnDownloadFile(int AsyncResultStatus);
  void OnUploadFile(int AsyncResultStatus);
  void OnEnumFiles(int AsyncResultStatus);
  void OnDataTransferProgress(qint64 lngBytesTransferred);
  void SessionProtocolMessage(const std::string& strMessage, int MessageType);
  void OnStateChange(int SessionState);
  void OnQuitSession(int AsyncResultStatus);
  void OnGetFileSize(int AsyncResultStatus);
  void OnGetFeatures(int AsyncResultStatus);
  void OnGetModifyTime(int AsyncResultStatus);

 private:
  // Only the session makes a client (and the tests, through their seam), so
  // every use of one is set up and awaited in one way.
  friend class ftp::FtpSession;
  friend struct ftp::ClientSeam;
  static std::shared_ptr<clsFtpClient> create();
  clsFtpClient();

  // The error a failed step leaves (an AppError as it is, any other
  // exception 51 with its text), and the same raised under the step's name.
  static AppError AsAppError(const std::exception& x);
  [[noreturn]] static void RaiseFromStep(const char* step, const std::exception& x);

  // Method frame.
  void BeginAsyncMethod(int method);
  void EndAsyncMethod();
  // A method that failed while it started: ended if it had begun, its
  // failure raised again under the method's name.
  [[noreturn]] void FailedToStart(const std::exception& x, int method, const char* name);
  void SetState(int state);
  void RaiseResult(int method, int status);
  // Ends the given method's wait with result 1; no method, no event.
  void RaiseMethodErrorEvent(int method);
  void RaiseFtpError(int code);
  void RecordError(std::int32_t number, const std::string& description, const std::string& source);
  void Notify(const platform::Failure& failure);
  void CloseDataConnection();
  void ForgetReplies();

  // Transfers: the dialogue on the control connection; the data half is
  // m_transfer's.
  bool BeginTransfer(int method, const std::string& remotePath);
  void DropTransfer();
  void TransferDialogue(const ftp::FtpReply& reply);
  void EstablishPasvDataConnection(const std::string& reply);
  void SendPORTCommand();
  void OpenDataChannel();
  void OpenLocalFile();
  void OpenLocalFileForUpload();
  void StartUpload();
  void UploadData();
  void HoldTick();
  void enumerate(bool hidden);
  void FinishIfComplete();
  void RefuseTransfer(int code);
  void m_objDataSocket_OnConnect();
  void m_objDataSocket_OnConnectionRequest(int requestID);
  void m_objDataSocket_OnDataArrival();
  void m_objDataSocket_OnSendComplete();
  void m_objDataSocket_OnClose();
  void m_objDataSocket_OnError(int number, const std::string& description, const std::string& source);

  // Commands and replies. The step is the command the dialogue sent last on
  // this connection, so the reply that comes answers it; Greeting before
  // any.
  enum class DialogueStep {
    Greeting,
    User,
    Pass,
    Pwd,
    Cwd,
    Mkd,
    Rmd,
    Dele,
    Rnfr,
    Rnto,
    Size,
    Quit,
    Type,
    Pasv,
    Port,
    Rest,
    Retr,
    Stor,
    List,
    Mlsd,
    Feat,
    Mdtm
  };
  static const char* VerbOf(DialogueStep step);
  int StateFor(DialogueStep step) const;
  bool SendFtpCommand(DialogueStep step, const std::string& argument = {});
  void FailCommand(std::int32_t number, const std::string& description);
  void HandleReply(const ftp::FtpReply& reply);
  void Dispatch(const ftp::FtpReply& reply);
  void LogInDialogue(const ftp::FtpReply& reply);
  void LoggedIn();
  bool GetDirFromResponse(const std::string& reply);
  void DropControlConnection(std::int32_t number, const std::string& source);

  // Notifications.
  void m_objControlSocket_OnConnect();
  void m_objControlSocket_OnDataArrival();
  void m_objControlSocket_OnClose();
  void m_objControlSocket_OnError(int number, const std::string& description);
  void m_objTimeOut_TimeOut();
  void MethodLimitReached();
  template <class Step>
  void RunStep(const char* step, Step body);

  // Event queue.
  void Queue(std::function<void()> event);
  void DeliverEvents();

  std::shared_ptr<platform::clsFtpSocket> m_objControlSocket;
  ftp::FtpTransfer m_transfer;  // its socket is the data connection
  std::shared_ptr<clsFtpTimeout> m_objTimeOut;
  QTimer m_methodTimer;
  QElapsedTimer m_methodClock;
  std::chrono::milliseconds m_methodLimit {600000};
  std::int64_t m_methodBytes = 0;  // moved by the running transfer
  std::function<bool()> m_hold;
  QTimer m_holdTimer;         // asks the hold again while an upload waits
  QElapsedTimer m_heldSince;  // of the hold in progress
  std::int64_t m_heldMs = 0;  // the running method's time held, ended holds

  int m_activeMethod = ftpNone;
  int m_state = ftpStateClosed;
  ftp::FtpReplyReader m_replies;
  int m_repliesOwed = 0;
  std::string m_lastReply;  // the whole reply last handed to a dialogue
  std::string m_renameTarget;
  DialogueStep m_step = DialogueStep::Greeting;

  std::string m_username;
  std::string m_password;
  std::string m_ftpServer;
  std::int32_t m_remotePort = 21;
  std::string m_currentDirectory;
  std::int64_t m_remoteFileSize = -1;
  std::string m_remoteModified;
  bool m_passiveMode = false;
  std::string m_ftpServerMessage;
  bool m_messageIsPartial = false;  // the message is what the open reply said so far
  std::int32_t m_transferMode = 1;
  std::string m_currentDirectoryListing;
  std::string m_lastServerResponse;
  std::int32_t m_sendBufferLength = 1460;
  std::int16_t m_timeOutSetting = 60;
  clsFtpError m_lastFtpError;

  std::optional<clsFtpFiles> m_currentDirectoryFiles;
  bool m_briefListings = false;
  bool m_listHidden = false;
  bool m_listFacts = false;  // the listing running is MLSD
  bool m_offersMlsd = false;
  bool m_offersMdtm = false;
  // A listing cut off on this side: LIST's own reply is still owed, and the
  // method ends when it comes, so it answers no later command.
  bool m_listingCut = false;

  Notifier m_notifier;
  platform::Failure m_lastNotice;
  platform::QueuedEvents m_events;
};

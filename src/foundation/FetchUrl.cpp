// Fetching a whole web page (a translation file) as raw bytes.
#include <algorithm>
#include <exception>
#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "foundation/Paths.h"
#include "platform/DoEvents.h"

namespace {

// How often a quiet wait wakes up to check the time limit.
constexpr int kTickMs = 100;
constexpr qint64 kBlockSize = 256;
// A translation file is small: a longer answer is no translation file.
constexpr size_t kMaxBodyBytes = 8u * 1024u * 1024u;
// However steadily the data trickles in, a fetch ends after this.
constexpr qint64 kTotalLimitMs = 120000;

// Runs the event loop until the reply has news or kTickMs (at most
// `remainingMs`) pass.
void WaitForReply(QNetworkReply* reply, qint64 remainingMs) {
  QEventLoop wait;
  QTimer tick;
  tick.setSingleShot(true);
  QObject::connect(&tick, &QTimer::timeout, &wait, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::readyRead, &wait, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
  tick.start(static_cast<int>(std::clamp<qint64>(remainingMs, 1, kTickMs)));
  wait.exec();
}

}  // namespace

namespace modGeneral {

std::string FetchUrlText(const std::string& address, int idleLimitMs) {
  try {
    if (!QCoreApplication::instance()) return {};
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https")) return {};

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Mozilla"));
    // Always from the server: a cached copy may be an old translation.
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer total;
    total.start();
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, [&quiet] { quiet.restart(); });

    std::string body;
    bool firstBlock = true;
    char block[kBlockSize];
    for (;;) {
      if (reply->bytesAvailable() == 0 && !reply->isFinished())
        WaitForReply(reply.get(), std::min<qint64>(idleLimitMs - quiet.elapsed(), kTotalLimitMs - total.elapsed()));
      bool received = false;
      qint64 n;
      while ((n = reply->read(block, kBlockSize)) > 0) {
        body.append(block, static_cast<size_t>(n));
        received = true;
        if (body.size() > kMaxBodyBytes) {
          reply->abort();
          return {};
        }
        // Keep timers and windows alive while a large page arrives.
        if (!firstBlock) platform::DoEvents();
        firstBlock = false;
      }
      if (received) quiet.restart();
      if (reply->isFinished() && reply->bytesAvailable() == 0) break;
      if (quiet.elapsed() >= idleLimitMs || total.elapsed() >= kTotalLimitMs) {
        reply->abort();
        return {};
      }
    }
    if (reply->error() != QNetworkReply::NoError) return {};
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An error page is not the document asked for.
    if (status < 200 || status > 299) return {};
    return body;
  } catch (const std::exception&) {
    // No memory for the reply, or a request Qt refused: the caller tells
    // the user nothing could be fetched, as for a failed reply.
    return {};
  }
}

}  // namespace modGeneral

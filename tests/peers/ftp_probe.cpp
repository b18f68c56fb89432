// ftp-probe: logs in to an FTP server, makes and removes one folder, quits,
// and checks the server's disk after each step. Prints every command, reply
// and event. The password comes from QUILLON_FTP_PASSWORD and is never shown.
//
//   ftp-probe --port N --root FOLDER [--host H] [--user U] [--mkd NAME]
//
// FOLDER is the folder the server serves (to check the disk). Exit status 0
// when every result agrees with the disk.
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include <QCoreApplication>

#include "../ftp/client_seam.h"
#include "ftp/clsFtpClient.h"
#include "platform/PumpUntil.h"

namespace {

bool OnDisk(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Shows a text with its control characters escaped, one line per event.
std::string Shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20) out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string host = "127.0.0.1", user = "quillon", root, folder = "quillon-demo";
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--host") host = value;
    else if (key == "--port") port = std::atoi(value.c_str());
    else if (key == "--user") user = value;
    else if (key == "--root") root = value;
    else if (key == "--mkd") folder = value;
  }
  if (port <= 0 || root.empty()) {
    std::cerr << "usage: ftp-probe --port N --root FOLDER [--host H] [--user U] [--mkd NAME]\n";
    return 2;
  }
  const char* password = std::getenv("QUILLON_FTP_PASSWORD");

  auto client = ftp::ClientSeam::Make();
  int last = -1;
  auto result = [&](void (clsFtpClient::*signal)(int)) {
    QObject::connect(client.get(), signal, client.get(), [&last](int r) { last = r; });
  };
  result(&clsFtpClient::OnConnect);
  result(&clsFtpClient::OnCreateDirectory);
  result(&clsFtpClient::OnRemoveDirectory);
  result(&clsFtpClient::OnQuitSession);
  QObject::connect(
      client.get(), &clsFtpClient::SessionProtocolMessage, client.get(),
      [](const std::string& m, int kind) { std::cout << (kind == 0 ? "> " : "< ") << Shown(m) << std::endl; });
  client->SetNotifier([](const std::string& text) { std::cout << "box " << Shown(text) << std::endl; });

  // Runs one method, waits for its result (0, 1, 2, 3; -1 when none came)
  // and prints it.
  auto run = [&](const char* event, auto call) {
    last = -1;
    call();
    platform::pumpUntil([&] { return last >= 0 && !client->Busy(); }, std::chrono::seconds(30));
    std::cout << event << " " << last;
    if (last == 1)
      std::cout << " (error " << client->LastFtpError().Number << ": " << Shown(client->LastFtpError().Description)
                << ")";
    return last;
  };

  bool agrees = true;
  try {
    client->SetFtpServer(host);
    client->SetRemotePort(port);
    client->SetUsername(user);
    client->SetPassword(password ? password : "");
    client->SetTimeOut(20);
    const int connected = run("OnConnect", [&] { client->Connect(); });
    std::cout << " " << client->CurrentDirectory() << std::endl;
    if (connected != 0) return 1;

    // A refused name must leave nothing behind, not even the part after a
    // line break.
    const std::string path = root + "/" + folder;
    const int made = run("OnCreateDirectory", [&] { client->CreateDirectory(folder); });
    bool there = OnDisk(path);
    if (folder.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      const std::string injected = folder.substr(folder.find_last_of(" \r\n") + 1);
      there = there || (!injected.empty() && OnDisk(root + "/" + injected));
    }
    std::cout << " (on disk: " << (there ? "yes" : "no") << ")" << std::endl;
    agrees = agrees && (made == 0) == there;
    if (made == 0) {
      const int removed = run("OnRemoveDirectory", [&] { client->RemoveDirectory(folder); });
      const bool still = OnDisk(path);
      std::cout << " (on disk: " << (still ? "yes" : "no") << ")" << std::endl;
      agrees = agrees && (removed == 0) != still;
    }
    run("OnQuitSession", [&] { client->QuitSession(); });
    std::cout << std::endl;
    platform::pumpUntil([&] { return client->FtpSessionState() == clsFtpClient::ftpStateClosed; },
                        std::chrono::seconds(15));
  } catch (const std::exception& e) {
    std::cout << "failed: " << e.what() << std::endl;
    return 1;
  }
  std::cout << (agrees ? "every result agrees with the disk" : "a result disagrees with the disk") << std::endl;
  return agrees ? 0 : 1;
}

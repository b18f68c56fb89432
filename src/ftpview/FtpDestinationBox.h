#pragma once

#include <cstdint>
#include <string>

// What the remote folder browser reads from the FTP destination dialog, and
// its one write: the chosen folder.
class FtpDestinationBox {
 public:
  virtual ~FtpDestinationBox() = default;
  virtual std::string host() const = 0;
  virtual std::string port() const = 0;
  virtual std::string user() const = 0;
  virtual std::string password() const = 0;  // as typed, in clear
  virtual std::string folder() const = 0;
  virtual std::int16_t FTPPassive() const = 0;  // as the dialog stores it: -1 (True) or 0
  virtual void setFolder(const std::string& folder) = 0;
};

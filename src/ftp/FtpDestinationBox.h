#pragma once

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
  virtual bool passive() const = 0;
  virtual void setFolder(const std::string& folder) = 0;
};

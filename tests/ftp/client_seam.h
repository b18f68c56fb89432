#pragma once

// The tests' way to a bare client, which the program makes only through
// ftp::FtpSession: the client's own dialogue is tested without a session.
#include <memory>

#include "ftp/clsFtpClient.h"

namespace ftp {
struct ClientSeam {
  static std::shared_ptr<clsFtpClient> Make() { return clsFtpClient::create(); }
};
}  // namespace ftp

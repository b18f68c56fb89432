// Before any mail test runs, the DNS look-ups read a resolver file that does
// not exist, so no test can reach the machine's own DNS server.
#include <gtest/gtest.h>

#include "common/testenv.h"
#include "platform/NameService.h"
#include "platform/ResolvConf.h"

namespace {

class NoMachineDns : public testing::Environment {
 public:
  void SetUp() override {
    platform::resolvconf::SetMachinePath(testenv::Root() + "/no-such-resolv.conf");
    platform::nameservice::SetUnresolvableNames({"no-such-host.invalid", "mail.nowhere.invalid"});
  }
};

[[maybe_unused]] testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new NoMachineDns);

}  // namespace

#pragma once

#include "engine/Destination.h"

namespace engine {

// An e-mail destination: the run's archive, or each listed file prepared on
// its own, goes as attachments through the run's `MailDispatch`. It keeps no
// versions.
class MailDestination : public Destination {
 public:
  using Destination::Destination;

  Delivery Deliver() override;
};

}  // namespace engine

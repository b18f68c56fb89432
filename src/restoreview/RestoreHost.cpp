/*
 * Stores the one RestoreHost that Host returns; it is null until SetHost is called.
 */
#include "restoreview/RestoreHost.h"

namespace restore {
namespace {
RestoreHost* g_host = nullptr;
}  // namespace

RestoreHost* Host() { return g_host; }
void SetHost(RestoreHost* host) { g_host = host; }

}  // namespace restore

#pragma once

#include "core/platform/provider_request.h"

namespace tarnwick {

// A Drive request built but not sent.
using DriveRequest = ProviderRequest;

} // namespace tarnwick

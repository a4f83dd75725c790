#pragma once

#include "app/services/network/http_request.h"

namespace tarnwick {

// A Drive request built but not sent.
using DriveRequest = HttpRequest;

} // namespace tarnwick

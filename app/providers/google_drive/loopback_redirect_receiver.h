#pragma once

// Shared by every provider's sign-in; kept here so existing includes stay valid.
#include "app/engine/sign_in/loopback_redirect_receiver.h"

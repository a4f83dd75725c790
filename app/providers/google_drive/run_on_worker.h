#pragma once

// Shared by every provider; kept here so existing includes stay valid.
#include "app/engine/concurrency/run_on_worker.h"

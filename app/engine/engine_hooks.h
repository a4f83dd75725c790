#pragma once

namespace tarnwick {

// The services, mapping and encryption layers leave a few questions open that only the engine level can answer
// (which provider is active, whether uploads are encrypted now, how the encryption flag is restored). The program's
// start-up calls this once, before the preference migration, to give them their answers; it also moves a legacy
// master key to the active provider's account, once for the process.
void installEngineHooks();

} // namespace tarnwick

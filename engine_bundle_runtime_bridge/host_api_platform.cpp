// Host-table adapters of the platform services: the preferences root and the
// audio host.
#include <optional>
#include <string>

#include "audio_bridge.hpp"
#include "host_api_adapters.hpp"
#include "preferences.hpp"

namespace vexlor_bridge::host_api {

void set_preference_storage_root(const char* path) {
  vexlor::set_preference_storage_root(path != nullptr ? std::optional<std::string>(path) : std::nullopt);
}

void install_audio_host_api(const VexlorAudioHostApi* table) {
  vexlor::install_audio_host_api(table != nullptr ? std::optional(*table) : std::nullopt);
}

}  // namespace vexlor_bridge::host_api

// The folder that relative asset paths are read from: by default the folder
// that holds this library, so a game finds its assets from any working
// directory; the host may set another with vexlor_set_asset_root.
#pragma once

#include <string>
#include <string_view>

namespace vexlor_graphics {

// Fails (false) for an empty root or one that is not a directory.
bool set_asset_root(std::string_view root);
std::string asset_root();
// An absolute path is returned unchanged; a relative one is joined to the
// asset root.
std::string resolve_asset_path(std::string_view path);

}  // namespace vexlor_graphics

#pragma once

#include "profileframe.h"
#include "tomlreader.h"

namespace FrameLoader {

// The [frame] table: each setting checked, and those that contradict each other said.
ProfileFrame read(const toml::table& table, TomlReader& reader);

} // namespace FrameLoader

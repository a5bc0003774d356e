// The conditions of qualifiers and prefixes: "sm<4", "sm>=6 & vulkan", "sm<4 | glsl | msl", "!d3d12",
// evaluated for the one configuration this runner is: Direct3D 9 at shader model 3.0.
#pragma once

#include <string_view>

namespace shader_test {

constexpr double kShaderModel = 3.0;

// False for what it cannot read, so that nothing unknown is taken as meant for this configuration.
bool ConditionHolds(std::string_view condition);

}  // namespace shader_test

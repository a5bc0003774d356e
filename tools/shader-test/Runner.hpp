// Runs shader test files against the layer's Direct3D 9 device and D3DX at shader model 3.
//
// The configuration is fixed: shaders compile at vs_3_0 and ps_3_0, conditions see sm = 3.0 and the tag
// d3d9, and the target is 640x480 A32B32G32R32F unless [rtv 0] asks for another size or 8-bit colour.
// Vertex buffers are drawn through a vertex declaration made from the input layout. What that configuration
// cannot run (other shader models, capabilities, textures and samplers, other shader stages, targets beyond
// the first, depth, points, instances, flat shading) is skipped with its reason, never failed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/shader-test/Device.hpp"

namespace shader_test {

enum class Status { Passed, Failed, Skipped };

struct FileResult {
    Status status = Status::Skipped;
    int checks = 0;                     // expected compile failures and probes that held
    std::vector<std::string> failures;  // "line N: what went wrong"
    std::vector<std::string> skipped;   // "line N: why a block did not run"
};

class Runner {
public:
    // False and a reason when the device cannot be opened.
    bool Open(std::string& error) { return device_.Open(error); }

    FileResult Run(std::string_view text);

private:
    Device device_;
};

}  // namespace shader_test

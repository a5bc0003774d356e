// The shipped program's side of the device's test controls: no call is planned to fail, no present hook
// runs, the processor chooses the pixel stage, the cores the thread count, a draw has the device's time
// bound and draws, and nobody counts the objects.
#include "platform/direct3d/ControlHooks.hpp"

#include "platform/direct3d/DrawLimit.hpp"

namespace d3d9 {

bool PlannedFailure(std::string_view, HRESULT&) { return false; }

void CountObjectMade() {}
void CountObjectReleased() {}

void AfterPresent(IDirect3DDevice9*) {}

bool BaselinePixelStageForced() { return false; }
bool Avx2PixelStageForced() { return false; }
int PixelThreadsChosen() { return 0; }
bool EveryDrawShared() { return false; }
std::chrono::nanoseconds DrawTimeLimit() { return raster::kDrawTimeLimit; }
bool DrawsSkipped() { return false; }

}  // namespace d3d9

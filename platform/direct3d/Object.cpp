// The registry of every live object of the layer, which the object base fills and the device's entry
// points consult before they trust a pointer handed in.
#include "platform/direct3d/Object.hpp"

#include <unordered_map>

namespace d3d9 {

namespace {

std::unordered_map<const void*, const std::type_info*>& LiveObjects() {
    static std::unordered_map<const void*, const std::type_info*> objects;
    return objects;
}

}  // namespace

bool IsLiveObject(const void* interfacePointer, const std::type_info& type) {
    const auto found = LiveObjects().find(interfacePointer);
    return found != LiveObjects().end() && *found->second == type;
}

void RegisterObject(const void* interfacePointer, const std::type_info& type) {
    LiveObjects()[interfacePointer] = &type;
}

void UnregisterObject(const void* interfacePointer) { LiveObjects().erase(interfacePointer); }

}  // namespace d3d9

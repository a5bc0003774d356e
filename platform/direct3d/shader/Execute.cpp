#include "platform/direct3d/shader/Execute.hpp"

#include "platform/direct3d/shader/Decoded.hpp"

namespace sm3 {

void Execute(const Program& program, const Constants& constants, Batch& batch) {
  (void)program;
  (void)constants;
  batch.discarded = 0;
}

}  // namespace sm3

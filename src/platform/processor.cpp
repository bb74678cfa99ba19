/*
 * Fills the feature flags inside a local static's initialiser, which C++ runs once even when
 * threads race; without GLISKO_X86 they keep their false defaults.
 */
#include "platform/processor.h"

namespace platform {

const TProcessorFeatures& ProcessorFeatures() {
  static const TProcessorFeatures features = [] {
    TProcessorFeatures f;
#ifdef GLISKO_X86
    __builtin_cpu_init();
    f.Ssse3 = __builtin_cpu_supports("ssse3");
    f.Avx2 = __builtin_cpu_supports("avx2");
    // One missing subset clears the whole flag: AVX-512F without VBMI gives false.
    f.Avx512Permutes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                       __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                       __builtin_cpu_supports("avx512vbmi");
#endif
    return f;
  }();
  return features;
}

}  // namespace platform
